/*
 * Exposes the app's BlockingNotice to QML: each read goes straight to the notice, whose changed
 * signal is forwarded so shown and message refresh together, while the title never changes.
 */
#include "BlockingNoticeModel.h"

#include "app/BlockingNotice.h"
#include "app/TessarwindApp.h"
#include "ui/UiContext.h"

BlockingNoticeModel::BlockingNoticeModel(QObject *parent)
    : BlockingNoticeModel(UiContext::app().blockingNotice(), parent)
{ }

BlockingNoticeModel::BlockingNoticeModel(BlockingNotice &notice, QObject *parent)
    : QObject(parent)
    , m_notice(notice)
{
    connect(&notice, &BlockingNotice::changed, this, &BlockingNoticeModel::changed);
}

bool BlockingNoticeModel::shown() const
{
    return m_notice.isShown();
}

QString BlockingNoticeModel::title() const
{
    return BlockingNotice::title();
}

QString BlockingNoticeModel::message() const
{
    return m_notice.message();
}
