/*
 * Declares the palette as a QML singleton whose colour properties are all CONSTANT and read
 * through static functions. C++ calls them with no instance, as Palette::success() in
 * MenuBarModel, and QML reads them from the singleton under the name Colors. The instance holds no
 * state.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The one colour palette every screen draws with. Each colour is made once,
// on first use, from its hex text by HexColor (the shadow excepted).
class Palette : public QObject
{
    Q_OBJECT
    // QtQuick has a type of this name; the screens say Colors.primary.
    QML_NAMED_ELEMENT(Colors)
    QML_SINGLETON

    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor primaryDark READ primaryDark CONSTANT)
    Q_PROPERTY(QColor primaryLight READ primaryLight CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor successDark READ successDark CONSTANT)
    Q_PROPERTY(QColor successLight READ successLight CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor dangerLight READ dangerLight CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor warningDark READ warningDark CONSTANT)
    Q_PROPERTY(QColor warningLight READ warningLight CONSTANT)
    Q_PROPERTY(QColor info READ info CONSTANT)
    Q_PROPERTY(QColor infoLight READ infoLight CONSTANT)
    Q_PROPERTY(QColor purple READ purple CONSTANT)
    Q_PROPERTY(QColor purpleLight READ purpleLight CONSTANT)
    Q_PROPERTY(QColor gray50 READ gray50 CONSTANT)
    Q_PROPERTY(QColor gray100 READ gray100 CONSTANT)
    Q_PROPERTY(QColor gray200 READ gray200 CONSTANT)
    Q_PROPERTY(QColor gray300 READ gray300 CONSTANT)
    Q_PROPERTY(QColor gray400 READ gray400 CONSTANT)
    Q_PROPERTY(QColor gray500 READ gray500 CONSTANT)
    Q_PROPERTY(QColor gray600 READ gray600 CONSTANT)
    Q_PROPERTY(QColor gray700 READ gray700 CONSTANT)
    Q_PROPERTY(QColor gray800 READ gray800 CONSTANT)
    Q_PROPERTY(QColor shadow READ shadow CONSTANT)
    // The stake badge's outline: not a palette colour, but drawn beside them.
    Q_PROPERTY(QColor stakeBadgeStroke READ stakeBadgeStroke CONSTANT)

public:
    // QML_SINGLETON has the QML engine build this instance; since every getter is static, it
    // carries no data.
    explicit Palette(QObject *parent = nullptr)
        : QObject(parent)
    { }

    // Static, so C++ needs no instance; the same functions back the CONSTANT properties.
    static QColor primary();
    static QColor primaryDark();
    static QColor primaryLight();
    static QColor success();
    static QColor successDark();
    static QColor successLight();
    static QColor danger();
    static QColor dangerLight();
    static QColor warning();
    static QColor warningDark();
    static QColor warningLight();
    static QColor info();
    static QColor infoLight();
    static QColor purple();
    static QColor purpleLight();
    static QColor gray50();
    static QColor gray100();
    static QColor gray200();
    static QColor gray300();
    static QColor gray400();
    static QColor gray500();
    static QColor gray600();
    static QColor gray700();
    static QColor gray800();
    // Translucent black, not made from a hex text.
    static QColor shadow();
    // Declared with the palette colours but kept apart from them in meaning.
    static QColor stakeBadgeStroke();
};
