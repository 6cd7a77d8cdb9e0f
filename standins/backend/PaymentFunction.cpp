#include "PaymentFunction.h"

#include "AuthApi.h"
#include "Crypto.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlQuery>

Q_LOGGING_CATEGORY(lcPay, "tessarwind.standin.payment", QtInfoMsg)

namespace {

const QString kDefaultSuccessUrl = QStringLiteral("tessarwind://stripe/setup-success");
const QString kDefaultCancelUrl = QStringLiteral("tessarwind://stripe/setup-cancel");
constexpr qint64 kMinimumAmountCents = 50;

struct TestCard
{
    const char *number;
    const char *brand;
    bool declines;
};

// The payment provider's well-known test numbers; the last one is refused
// when an amount is held on it.
const TestCard kTestCards[] = {
    {"4242424242424242", "visa", false},
    {"5555555555554444", "mastercard", false},
    {"378282246310005", "amex", false},
    {"4000000000009995", "visa", true},
};

const TestCard *findCard(const QString &number)
{
    for (const TestCard &c : kTestCards) {
        if (number == QLatin1String(c.number))
            return &c;
    }
    return nullptr;
}

Reply fail(int status, const QString &message)
{
    return Reply::json(status, QJsonObject {{"error", message}});
}

// Parameters travel as strings; a JSON number is taken too.
QString param(const QJsonObject &body, const QString &key)
{
    const QJsonValue v = body.value(key);
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(qint64(v.toDouble()));
    return {};
}

QString newId(const char *prefix)
{
    return QString::fromLatin1(prefix)
        + Crypto::randomToken(18).remove(QLatin1Char('-')).remove(QLatin1Char('_'));
}

} // namespace

PaymentFunction::PaymentFunction(Context &context, AuthApi &auth)
    : m_ctx(context)
    , m_auth(auth)
{ }

Reply PaymentFunction::handleFunction(const Request &request)
{
    if (request.method != "POST")
        return fail(405, QStringLiteral("Method not allowed"));
    const Caller caller = m_auth.caller(request);
    // The functions gateway checks the token before the function runs.
    if (caller.kind == Caller::Kind::None)
        return Reply::json(401, QJsonObject {{"code", 401}, {"message", "Missing authorization header"}});
    if (caller.kind == Caller::Kind::Invalid || caller.kind == Caller::Kind::Expired)
        return Reply::json(401, QJsonObject {{"code", 401}, {"message", "Invalid JWT"}});
    if (!caller.isUser())
        return fail(401, QStringLiteral("Not authenticated"));

    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return fail(400, QStringLiteral("Invalid JSON body"));
    const QJsonObject body = doc.object();
    const QString action = param(body, "action");
    qCDebug(lcPay) << "action" << action;
    if (action == QLatin1String("create-setup-session"))
        return createSetupSession(caller.userId, body);
    if (action == QLatin1String("get-payment-method"))
        return getPaymentMethod(caller.userId);
    if (action == QLatin1String("detach-payment-method"))
        return detachPaymentMethod(caller.userId, body);
    if (action == QLatin1String("create-payment-intent"))
        return createPaymentIntent(caller.userId, body);
    if (action == QLatin1String("complete-stake"))
        return resolveIntent(caller.userId, body, false);
    if (action == QLatin1String("forfeit-stake"))
        return resolveIntent(caller.userId, body, true);
    if (action.isEmpty())
        return fail(400, QStringLiteral("Missing action"));
    return fail(400, QStringLiteral("Unknown action: ") + action);
}

Reply PaymentFunction::createSetupSession(const QString &userId, const QJsonObject &body)
{
    const auto pick = [](const QString &given, const QString &fallback) {
        const QUrl url(given, QUrl::StrictMode);
        return !given.isEmpty() && url.isValid() && !url.scheme().isEmpty() ? given : fallback;
    };
    const QString id = newId("seti_");
    QSqlQuery q(m_ctx.db.db());
    q.prepare("INSERT INTO pay_setup_sessions (id, user_id, success_url, cancel_url, status, created_at)"
              " VALUES (?, ?, ?, ?, 'open', ?)");
    q.addBindValue(id);
    q.addBindValue(userId);
    q.addBindValue(pick(param(body, "success_url"), kDefaultSuccessUrl));
    q.addBindValue(pick(param(body, "cancel_url"), kDefaultCancelUrl));
    q.addBindValue(m_ctx.db.nowMicros());
    if (!q.exec())
        return fail(500, QStringLiteral("Could not create the set-up session"));
    return Reply::json(
        200, QJsonObject {{"url", m_ctx.baseUrl + "/checkout/setup/" + id}, {"sessionId", id}});
}

static QJsonObject methodJson(const QSqlQuery &q)
{
    // Columns: id, brand, last4, exp_month, exp_year
    return QJsonObject {{"id", q.value(0).toString()}, {"type", "card"},
        {"card",
            QJsonObject {{"brand", q.value(1).toString()}, {"last4", q.value(2).toString()},
                {"exp_month", q.value(3).toInt()}, {"exp_year", q.value(4).toInt()}}}};
}

Reply PaymentFunction::getPaymentMethod(const QString &userId)
{
    QSqlQuery q(m_ctx.db.db());
    q.prepare("SELECT id, brand, last4, exp_month, exp_year FROM pay_methods"
              " WHERE user_id = ? AND attached = 1 ORDER BY created_at DESC, rowid DESC LIMIT 1");
    q.addBindValue(userId.toLower());
    if (!q.exec())
        return fail(500, QStringLiteral("Could not read the payment method"));
    if (!q.next())
        return Reply::json(200, QJsonObject {{"paymentMethod", QJsonValue::Null}});
    return Reply::json(200, QJsonObject {{"paymentMethod", methodJson(q)}});
}

Reply PaymentFunction::detachPaymentMethod(const QString &userId, const QJsonObject &body)
{
    const QString pm = param(body, "payment_method_id");
    if (pm.isEmpty())
        return fail(400, QStringLiteral("Missing payment_method_id"));
    QSqlQuery q(m_ctx.db.db());
    q.prepare("UPDATE pay_methods SET attached = 0 WHERE id = ? AND user_id = ? AND attached = 1");
    q.addBindValue(pm);
    q.addBindValue(userId.toLower());
    if (!q.exec())
        return fail(500, QStringLiteral("Could not detach the payment method"));
    if (q.numRowsAffected() == 0)
        return fail(404, QStringLiteral("No such PaymentMethod: '%1'").arg(pm));
    return Reply::json(200, QJsonObject {{"success", true}});
}

Reply PaymentFunction::createPaymentIntent(const QString &userId, const QJsonObject &body)
{
    const QString amountText = param(body, "amount_cents");
    bool ok = false;
    const qint64 amount = amountText.toLongLong(&ok);
    if (!ok)
        return fail(400, QStringLiteral("Invalid amount_cents"));
    if (amount < kMinimumAmountCents)
        return fail(400, QStringLiteral("Amount must be at least $0.50 usd"));
    const QString pm = param(body, "payment_method_id");
    if (pm.isEmpty())
        return fail(400, QStringLiteral("Missing payment_method_id"));
    QSqlQuery q(m_ctx.db.db());
    q.prepare("SELECT declines FROM pay_methods WHERE id = ? AND user_id = ? AND attached = 1");
    q.addBindValue(pm);
    q.addBindValue(userId.toLower());
    if (!q.exec() || !q.next())
        return fail(404, QStringLiteral("No such PaymentMethod: '%1'").arg(pm));
    if (q.value(0).toInt() != 0)
        return fail(402, QStringLiteral("Your card has insufficient funds."));
    const QString id = newId("pi_");
    const qint64 now = m_ctx.db.nowMicros();
    QSqlQuery ins(m_ctx.db.db());
    ins.prepare("INSERT INTO pay_intents (id, user_id, amount_cents, payment_method_id, status,"
                " created_at, updated_at) VALUES (?, ?, ?, ?, 'requires_capture', ?, ?)");
    ins.addBindValue(id);
    ins.addBindValue(userId.toLower());
    ins.addBindValue(amount);
    ins.addBindValue(pm);
    ins.addBindValue(now);
    ins.addBindValue(now);
    if (!ins.exec())
        return fail(500, QStringLiteral("Could not create the payment intent"));
    return Reply::json(
        200, QJsonObject {{"paymentIntentId", id}, {"status", "requires_capture"}, {"amount", amount}});
}

// Releasing cancels the hold; forfeiting captures it. As the card provider
// does, a hold that is no longer held (cancelled, lapsed or captured) is
// refused with its status named, a repeated resolution too.
Reply PaymentFunction::resolveIntent(const QString &userId, const QJsonObject &body, bool capture)
{
    const QString pi = param(body, "payment_intent_id");
    if (pi.isEmpty())
        return fail(400, QStringLiteral("Missing payment_intent_id"));
    QSqlQuery q(m_ctx.db.db());
    q.prepare("SELECT status FROM pay_intents WHERE id = ? AND user_id = ?");
    q.addBindValue(pi);
    q.addBindValue(userId.toLower());
    if (!q.exec() || !q.next())
        return fail(404, QStringLiteral("No such payment_intent: '%1'").arg(pi));
    const QString status = q.value(0).toString();
    const QString target = capture ? QStringLiteral("succeeded") : QStringLiteral("canceled");
    if (status != QLatin1String("requires_capture")) {
        return fail(400,
            capture
                ? QStringLiteral("This PaymentIntent could not be captured because it has a status of %1.")
                      .arg(status)
                : QStringLiteral("You cannot cancel this PaymentIntent because it has a status of %1.")
                      .arg(status));
    }
    QSqlQuery u(m_ctx.db.db());
    u.prepare("UPDATE pay_intents SET status = ?, updated_at = ? WHERE id = ?");
    u.addBindValue(target);
    u.addBindValue(m_ctx.db.nowMicros());
    u.addBindValue(pi);
    u.exec();
    return Reply::json(200, QJsonObject {{"success", true}, {"status", target}});
}

std::optional<QJsonObject> PaymentFunction::attachCard(
    const QString &userId, const QString &cardNumber, QString *error)
{
    const TestCard *card = findCard(cardNumber);
    if (!card) {
        *error = QStringLiteral("Unknown test card number");
        return std::nullopt;
    }
    // One card on file: a new one replaces the old.
    QSqlQuery d(m_ctx.db.db());
    d.prepare("UPDATE pay_methods SET attached = 0 WHERE user_id = ?");
    d.addBindValue(userId.toLower());
    d.exec();
    const QString id = newId("pm_");
    const QString number = QString::fromLatin1(card->number);
    const int year = QDate::currentDate().year() + 3;
    QSqlQuery q(m_ctx.db.db());
    q.prepare("INSERT INTO pay_methods (id, user_id, brand, last4, exp_month, exp_year, declines,"
              " attached, created_at) VALUES (?, ?, ?, ?, 12, ?, ?, 1, ?)");
    q.addBindValue(id);
    q.addBindValue(userId.toLower());
    q.addBindValue(QString::fromLatin1(card->brand));
    q.addBindValue(number.right(4));
    q.addBindValue(year);
    q.addBindValue(card->declines ? 1 : 0);
    q.addBindValue(m_ctx.db.nowMicros());
    if (!q.exec()) {
        *error = QStringLiteral("Could not store the card");
        return std::nullopt;
    }
    return QJsonObject {{"id", id}, {"type", "card"},
        {"card",
            QJsonObject {{"brand", QString::fromLatin1(card->brand)}, {"last4", number.right(4)},
                {"exp_month", 12}, {"exp_year", year}}}};
}

Reply PaymentFunction::handleCheckout(const Request &request)
{
    if (request.method != "GET")
        return Reply::raw(405, "text/plain; charset=utf-8", "Method not allowed\n");
    const QStringList parts
        = request.path.mid(QStringLiteral("/checkout/setup/").size()).split(QLatin1Char('/'));
    const QString id = parts.value(0);
    const QString step = parts.value(1);
    QSqlQuery q(m_ctx.db.db());
    q.prepare("SELECT user_id, success_url, cancel_url, status FROM pay_setup_sessions WHERE id = ?");
    q.addBindValue(id);
    const auto page = [](int status, const QString &title, const QString &text) {
        return Reply::html(status,
            QStringLiteral("<!doctype html>\n<html><head><meta charset=\"utf-8\">"
                           "<title>%1</title></head><body><h1>%1</h1><p>%2</p>"
                           "</body></html>\n")
                .arg(htmlEscape(title), htmlEscape(text)));
    };
    if (id.isEmpty() || !q.exec() || !q.next())
        return page(404, QStringLiteral("Set-up page not found"),
            QStringLiteral("This card set-up page does not exist."));
    const QString userId = q.value(0).toString();
    const QString successUrl = q.value(1).toString();
    const QString cancelUrl = q.value(2).toString();
    if (q.value(3).toString() != QLatin1String("open"))
        return page(410, QStringLiteral("Set-up page closed"),
            QStringLiteral("This card set-up page has already been used."));
    const auto close = [&](const QString &status) {
        QSqlQuery u(m_ctx.db.db());
        u.prepare("UPDATE pay_setup_sessions SET status = ? WHERE id = ?");
        u.addBindValue(status);
        u.addBindValue(id);
        u.exec();
    };

    if (step == QLatin1String("save")) {
        QString cardNumber = request.queryValue("card");
        cardNumber.remove(QLatin1Char(' '));
        if (cardNumber.isEmpty())
            cardNumber = QStringLiteral("4242424242424242");
        QString error;
        if (!attachCard(userId, cardNumber, &error))
            return page(400, QStringLiteral("Card refused"), error);
        close(QStringLiteral("complete"));
        return Reply::redirect(successUrl);
    }
    if (step == QLatin1String("cancel")) {
        close(QStringLiteral("expired"));
        return Reply::redirect(cancelUrl);
    }
    if (!step.isEmpty())
        return page(404, QStringLiteral("Set-up page not found"), QStringLiteral("Unknown step."));

    QString options;
    for (const TestCard &c : kTestCards) {
        options += QStringLiteral("<option value=\"%1\">%2 ending %3%4</option>\n")
                       .arg(QLatin1String(c.number), QLatin1String(c.brand),
                           QString::fromLatin1(c.number).right(4),
                           c.declines ? QStringLiteral(" (declines holds)") : QString());
    }
    const QString base = QStringLiteral("/checkout/setup/") + id;
    return Reply::html(200,
        QStringLiteral(
            "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Save a card</title></head>\n"
            "<body>\n<h1>Save a card</h1>\n"
            "<p>Local stand-in for the payment provider's card set-up page.</p>\n"
            "<form id=\"setup\" method=\"get\" action=\"%1/save\">\n"
            "<p><label>Card <select name=\"card\">\n%2</select></label></p>\n"
            "<p><button type=\"submit\">Save</button></p>\n</form>\n"
            "<p><a id=\"save\" href=\"%1/save?card=4242424242424242\">Save</a>"
            " <a id=\"cancel\" href=\"%1/cancel\">Cancel</a></p>\n"
            "</body></html>\n")
            .arg(base, options));
}

QJsonObject PaymentFunction::snapshot() const
{
    QJsonArray methods;
    QSqlQuery q(m_ctx.db.db());
    q.exec("SELECT id, brand, last4, exp_month, exp_year, user_id, attached FROM pay_methods ORDER BY rowid");
    while (q.next()) {
        QJsonObject o = methodJson(q);
        o.insert("user_id", q.value(5).toString());
        o.insert("attached", q.value(6).toInt() != 0);
        methods.append(o);
    }
    QJsonArray intents;
    q.exec("SELECT id, user_id, amount_cents, payment_method_id, status FROM pay_intents ORDER BY rowid");
    while (q.next()) {
        intents.append(QJsonObject {{"id", q.value(0).toString()}, {"user_id", q.value(1).toString()},
            {"amount_cents", q.value(2).toLongLong()}, {"payment_method_id", q.value(3).toString()},
            {"status", q.value(4).toString()}});
    }
    QJsonArray sessions;
    q.exec("SELECT id, user_id, success_url, cancel_url, status FROM pay_setup_sessions ORDER BY rowid");
    while (q.next()) {
        sessions.append(QJsonObject {{"id", q.value(0).toString()}, {"user_id", q.value(1).toString()},
            {"success_url", q.value(2).toString()}, {"cancel_url", q.value(3).toString()},
            {"status", q.value(4).toString()}});
    }
    return QJsonObject {
        {"payment_methods", methods}, {"payment_intents", intents}, {"setup_sessions", sessions}};
}
