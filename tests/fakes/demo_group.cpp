// The demo's group orders: the backend's group-order routes over one
// in-memory group order, and in place of the backend's guest page (which
// lies outside the kiosk) a plain page of this fake at the QR address, where
// a phone joins with an alias, adds demo products and leaves.
#include "demo_backend.h"
#include "demo_setup.h"
#include "fake_group_orders.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

struct DemoProduct
{
    long long id;
    QString name;
    double price;
};

// Takes its rows from DemoSetup::guestProducts() afresh on each call, so both the page that offers
// a product and the later request that adds it work from the same list.
QList<DemoProduct> demoProducts()
{
    QList<DemoProduct> out;
    // The catalogue the kiosk downloads in the simulator, so that a guest's
    // product ids are the kiosk's.
    for (const Json &p : DemoSetup::guestProducts()) {
        out.append({JsonUtil::readInt(p, "producto_id", 0), JsonUtil::stringOr(p, "producto_nombre"),
            JsonUtil::readDouble(p, "producto_precio", 0)});
        // The check follows the append, so the list stops at exactly eight. guestProducts() yields
        // ten products, which leaves out the two desserts, 401 and 402.
        if (out.size() >= 8)
            break;
    }
    return out;
}

QString queryValue(const RecordedRequest &r, const QString &name)
{
    // A form sends blanks as "+".
    QString raw = r.query.queryItemValue(name, QUrl::PrettyDecoded);
    // This must come before the percent decoding. QUrlQuery leaves "%2B" encoded, so "a%2Bb+c"
    // becomes "a%2Bb c" here and "a+b c" below; in the other order a typed plus would turn into a
    // blank.
    raw.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(raw.toUtf8()).trimmed();
}

QString page(const QString &title, const QString &body)
{
    // Only the title is escaped here; the body goes in as markup, so callers escape the texts they
    // put into it. Both arguments go to one arg() call, which does not search inserted text again:
    // a "%20" in a link of the body stays as it is.
    return QStringLiteral("<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>%1</title><style>body{font-family:sans-serif;margin:16px;max-width:480px}"
                          "a.b,button{display:inline-block;padding:10px 14px;margin:4px 0;border-radius:10px;"
                          "background:#0F172A;color:#fff;text-decoration:none;border:0;font-size:15px}"
                          "li{margin:6px 0}input{font-size:16px;padding:8px}</style></head><body>%2</body></html>")
        .arg(title.toHtmlEscaped(), body);
}

FakeReply html(const QString &text, int status = 200)
{
    FakeReply r = FakeReply::raw(status, text.toUtf8());
    r.contentType = "text/html; charset=utf-8";
    return r;
}

QString members(const FakeGroupOrders &orders)
{
    QString list;
    for (const Json &p : orders.participants())
        list += QStringLiteral("<li>%1</li>").arg(JsonUtil::stringOr(p, "alias").toHtmlEscaped());
    return QStringLiteral("<p>Miembros:</p><ul>%1</ul>").arg(list);
}

QString guestView(const FakeGroupOrders &orders, long long participant)
{
    // The code is needed in two forms: percent-encoded for the links' paths and HTML-escaped for
    // the heading.
    const QString code = QString::fromLatin1(QUrl::toPercentEncoding(orders.shortCode()));
    QString body = QStringLiteral("<h2>Grupo #%1</h2>").arg(orders.shortCode().toHtmlEscaped());
    body += QStringLiteral("<p>Agrega productos; aparecen en el carrito del tótem.</p><ul>");
    // Each link carries the participant and product ids, which is how guestPage() knows who adds
    // what; no cookie or session is kept. The price is shown rounded to a whole number.
    for (const DemoProduct &p : demoProducts())
        body += QStringLiteral("<li>%1 · $%2 <a class=\"b\" href=\"/g/%3/add?p=%4&producto=%5\">Agregar</a></li>")
                    .arg(p.name.toHtmlEscaped())
                    .arg(qRound64(p.price))
                    .arg(code)
                    .arg(participant)
                    .arg(p.id);
    body += QStringLiteral("</ul>") + members(orders);
    body += QStringLiteral("<p><a class=\"b\" href=\"/g/%1/leave?p=%2\">Salir del grupo</a></p>")
                .arg(code)
                .arg(participant);
    return page(QStringLiteral("Pedido grupal"), body);
}

FakeReply guestPage(FakeGroupOrders &orders, const RecordedRequest &r)
{
    // "/g/AB12/add" gives the tail "AB12/add", the code "AB12" and the action "add". "/g/AB12" has
    // no second slash, so its action is empty and it ends at the join form, as does an unknown
    // action.
    const QString tail = r.path.mid(3); // after "/g/"
    const int slash = int(tail.indexOf(QLatin1Char('/')));
    const QString code = QUrl::fromPercentEncoding((slash < 0 ? tail : tail.left(slash)).toUtf8());
    const QString action = slash < 0 ? QString() : tail.mid(slash + 1);
    // Checked ahead of every action, so an old QR address can neither join nor change a group that
    // has ended or been replaced.
    if (!orders.active() || code != orders.shortCode())
        return html(page(QStringLiteral("Pedido grupal"), QStringLiteral("<p>Este grupo ya no está activo.</p>")), 404);
    const QString enc = QString::fromLatin1(QUrl::toPercentEncoding(code));
    // A missing or unreadable "p" gives 0.
    const long long participant = queryValue(r, QStringLiteral("p")).toLongLong();

    if (action == QLatin1String("join")) {
        // Cut here as well as in the form, since the form's maxlength does not bind an address
        // typed by hand. queryValue() has trimmed the text, so a name of blanks counts as empty.
        const QString alias = queryValue(r, QStringLiteral("alias")).left(24);
        if (alias.isEmpty())
            return html(page(QStringLiteral("Pedido grupal"), QStringLiteral("<p>Escribe tu nombre.</p>")), 400);
        return html(guestView(orders, orders.join(alias)));
    }
    if (action == QLatin1String("add")) {
        const long long id = queryValue(r, QStringLiteral("producto")).toLongLong();
        // The request only names an id; name and price come from the demo list. An id outside that
        // list and an add the group refuses both end in the 400 below.
        for (const DemoProduct &p : demoProducts())
            if (p.id == id && orders.add(participant, p.id, p.name, p.price))
                return html(guestView(orders, participant));
        return html(page(QStringLiteral("Pedido grupal"), QStringLiteral("<p>No se pudo agregar.</p>")), 400);
    }
    if (action == QLatin1String("leave")) {
        orders.leave(participant);
        return html(page(QStringLiteral("Pedido grupal"), QStringLiteral("<p>Saliste del grupo.</p>")));
    }
    const QString body = QStringLiteral("<h2>Grupo #%1</h2><p>Únete al pedido del tótem.</p>"
                                        "<form action=\"/g/%2/join\"><input name=\"alias\" placeholder=\"Tu nombre\""
                                        " maxlength=\"24\" required> <button>Unirme</button></form>")
                             .arg(code.toHtmlEscaped(), enc)
        + members(orders);
    return html(page(QStringLiteral("Pedido grupal"), body));
}

} // namespace

static DemoBackend::Registrar g_groupArea("group", [](FakeBackend &backend) {
    // The route keeps this bare pointer, so the object has to live as long as the backend can
    // still answer "/g/" requests.
    auto *orders = new FakeGroupOrders(backend);
    backend.on("GET", QStringLiteral("/g/*"), [orders](const RecordedRequest &r) { return guestPage(*orders, r); });
});
