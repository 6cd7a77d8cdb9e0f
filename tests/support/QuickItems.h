#pragma once

#include <QQuickItem>
#include <QRectF>
#include <QString>

// Items of a shown screen, for the tests that walk it. Header only: the
// support library itself does not link Qt Quick.

// An item by its object name, also among the delegates of lists, which are
// items of the list but not its QObject children.
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Where an item is drawn, in the window's coordinates.
inline QRectF sceneArea(const QQuickItem *item)
{
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}
