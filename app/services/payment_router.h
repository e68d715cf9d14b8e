#pragma once
// The card route: where a card payment happens when the kiosk picks the
// gateway itself (the serial terminal, a cloud terminal run by the backend,
// or the payment-method screen limited to cards when several gateways exist
// and none is the default), and the name each gateway is shown under.
//
// The decisions are pure functions over the gateway list (PasarelaEntry
// objects as the backend sends them), so that their tables are tested without
// a screen; procesarPagoTarjeta fetches the list and acts on the decision.
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class Cart;

// How the display name treats the name it was given.
struct GatewayNameOptions
{
    // The cloud payment page's reading: a name that only says "medio de
    // pago" is no name, and the gateway is shown as "Tarjeta".
    bool refuseGenericName = false;
};

// What the card route does with a gateway list.
struct CardRoute
{
    enum class Kind {
        None, // no card gateway: the red notice
        Serial, // PagoPage on the serial terminal
        Cloud, // PagoCloudPage
        ChooseCard, // CashPage limited to cards
    };
    Kind kind = Kind::None;
    QString gatewayCode;
    QString displayName;
    std::optional<QString> terminalId;
    int baudRate = 115200;
};

// One button of the payment-method screen.
struct PaymentOption
{
    enum class Kind { SerialTerminal, MercadoPago, TransbankCloud, OtherCloud, CounterCash };
    Kind kind = Kind::CounterCash;
    QString gatewayCode; // what the page is opened with ("" for counter cash)
    QString displayName; // the button's name ("" for counter cash: "efectivo")
    std::optional<QString> terminalId; // cloud gateways
    int baudRate = 115200; // the serial terminal
};

class PaymentRouter
{
public:
    PaymentRouter() = delete;

    static constexpr int kDefaultBaudRate = 115200;
    static inline const QString kNoGatewaysText
        = QStringLiteral("No hay pasarelas de pago configuradas para este tótem en la administración web.");
    static inline const QString kBranchUnreadableText
        = QStringLiteral("No se pudo leer la sucursal del tótem. Por favor solicite asistencia.");
    static constexpr int kNoticeMs = 4000;

    // Fetches the branch's gateways afresh and pushes the page the decision
    // names over context (or shows the notice). Completes once that is done,
    // not when the payment ends. Nothing happens when context has left the
    // stack meanwhile, and a call while an earlier one is still opening a
    // page (a double tap) does nothing.
    static QCoro::Task<> procesarPagoTarjeta(QWidget *context, std::shared_ptr<Cart> cart);
    // Whether a call is opening a page now (a call whose screen has gone
    // no longer counts, though its fetch may still run).
    static bool isOpening();
    // Calls not finished yet, their fetch included (for tests).
    static int callsRunning();

    // The decision for a fetched list.
    static CardRoute decidirRuta(const QList<Json> &pasarelas);
    // The card candidates: every entry but the counter's "efectivo" and the
    // cash machine (its code in lower case "prosegur_cash"), in list order.
    static QList<Json> tarjetas(const QList<Json> &pasarelas);
    // The buttons of the payment-method screen, top to bottom (back aside).
    // An empty list means nothing is offered.
    static QList<PaymentOption> opcionesDePago(const QList<Json> &pasarelas, const Json &configuracion, bool cardOnly);

    // The name a gateway is shown under, from its code and name (each as
    // given; absent is ""). One rule for the card route, the payment-method
    // screen and the cloud payment page; see options for their difference.
    static QString gatewayDisplayName(const QString &gateway, const QString &nombre, GatewayNameOptions options = {});
    // The name of an entry.
    static QString normalizeGatewayName(const Json &entry);
    // The payment-method screen's form: no entry gives "Tarjeta".
    static QString normalizeGatewayName(const Json *entry);
    // The cloud payment page's form, from its gateway code and the display
    // name it was opened with.
    static QString cleanGatewayName(const QString &gatewayCode, const QString &displayName);

    // An entry's "gateway" as text ("" when absent or null).
    static QString gatewayCode(const Json &entry);
    // Its "baud_rate" as a whole number; absent or unreadable gives 115200.
    static int baudRateOf(const Json &entry);
    // Its "terminal_id" as text, or nothing.
    static std::optional<QString> terminalIdOf(const Json &entry);
    // Whether "es_default" marks it the default card gateway: JSON true, the
    // number 1 or the text "true" (not "1", not "TRUE").
    static bool isDefault(const Json &entry);
    // Whether the code names the serial terminal ("transbank_pos" or
    // "bancoestado_pos", exactly).
    static bool isSerialTerminal(const QString &code);

    // The stored branch ("selectedSucursal"): absent or unreadable text gives
    // 1; nullopt when the store could not be read.
    static std::optional<long long> sucursalIdFromStore();
};
