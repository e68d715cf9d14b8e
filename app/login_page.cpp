#include "login_page.h"

#include "app_config.h"
#include "platform/http_failure_text.h"
#include "configs_page.h"
#include "platform/app_paths.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "services/backend_replies.h"
#include "widgets/kiosk_icons.h"

#include <QAction>
#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QColor kNormalBorder(0xC8, 0xC8, 0xC8);
const QColor kNormalHint(0xA7, 0xA7, 0xA7);
const QColor kErrorRed(0xF4, 0x43, 0x36);
const QColor kAccentColor(0x4C, 0xC8, 0xF4);

QString fieldStyle(const QColor &border)
{
    return QStringLiteral("QLineEdit { background: #FFFFFF; color: #1F2933; border: 1.5px solid %1; border-radius: 12px;"
                          " padding: 10px 8px; font-size: 16px; }"
                          " QLineEdit:focus { border: 2px solid %2; }")
        .arg(border.name(), border == kErrorRed ? kErrorRed.name() : kAccentColor.name());
}

void setHintColour(QLineEdit *field, const QColor &colour)
{
    QPalette pal = field->palette();
    pal.setColor(QPalette::PlaceholderText, colour);
    field->setPalette(pal);
}

QPushButton *chip(const QString &text, const QString &objectName)
{
    auto *b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QStringLiteral("QPushButton { background: #EEF9FE; color: #1583AB; border: 1px solid #BDE9FA;"
                                    " border-radius: 13px; padding: 4px 14px; font-size: 13px; }"
                                    " QPushButton:pressed { background: #D6F2FD; }"));
    return b;
}

QToolButton *gearButton(const QString &tooltip, const QString &objectName, int size)
{
    auto *b = new QToolButton;
    b->setObjectName(objectName);
    b->setToolTip(tooltip);
    b->setIcon(KioskIcons::icon(KioskIcons::Kind::Gear, QColor(0x6B, 0x72, 0x80), size));
    b->setIconSize(QSize(size, size));
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; padding: 6px; background: transparent; }"
                                    " QToolButton:hover, QToolButton:pressed { background: rgba(0,0,0,18); }")
                         .arg(size / 2 + 6));
    return b;
}

} // namespace

LoginPage::LoginPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LoginPage"));
    setAttribute(Qt::WA_StyledBackground, false);

    // The top-right gear sits on its own row above the centred card.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    auto *topRow = new QHBoxLayout;
    topRow->addStretch();
    QToolButton *topGear = gearButton(QStringLiteral("Configurar Servidor"), QStringLiteral("serverConfigButton"), 26);
    topRow->addWidget(topGear);
    outer->addLayout(topRow);
    outer->addStretch(1);

    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("loginCard"));
    card->setMaximumWidth(400);
    card->setMinimumWidth(340);
    card->setStyleSheet(QStringLiteral("#loginCard { background: #FFFFFF; border-radius: 20px; }"));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(36);
    shadow->setOffset(0, 10);
    shadow->setColor(QColor(15, 40, 70, 45));
    card->setGraphicsEffect(shadow);

    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(32, 30, 32, 30);
    col->setSpacing(14);

    auto *logo = new QLabel;
    logo->setObjectName(QStringLiteral("loginLogo"));
    logo->setAlignment(Qt::AlignCenter);
    QPixmap logoPicture(AppPaths::asset(QStringLiteral("logo.png")));
    if (!logoPicture.isNull()) {
        const qreal dpr = devicePixelRatioF();
        QPixmap scaled = logoPicture.scaledToHeight(int(58 * dpr), Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        logo->setPixmap(scaled);
    }
    col->addWidget(logo);

    auto *heading = new QLabel(QStringLiteral("Conectarse"));
    heading->setObjectName(QStringLiteral("loginHeading"));
    heading->setAlignment(Qt::AlignCenter);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(24);
    headingFont.setWeight(QFont::Light);
    heading->setFont(headingFont);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(kAccentColor.name()));
    col->addWidget(heading);
    col->addSpacing(4);

    _email = new QLineEdit;
    _email->setObjectName(QStringLiteral("emailField"));
    _email->setPlaceholderText(QStringLiteral("Correo"));
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    _emailIcon = _email->addAction(QIcon(), QLineEdit::LeadingPosition);
    col->addWidget(_email);

    _password = new QLineEdit;
    _password->setObjectName(QStringLiteral("passwordField"));
    _password->setPlaceholderText(QStringLiteral("Contraseña"));
    _password->setEchoMode(QLineEdit::Password);
    _password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    _passwordIcon = _password->addAction(QIcon(), QLineEdit::LeadingPosition);
    _eye = _password->addAction(QIcon(), QLineEdit::TrailingPosition);
    _eye->setObjectName(QStringLiteral("togglePasswordAction"));
    connect(_eye, &QAction::triggered, this, &LoginPage::_togglePasswordVisibility);
    col->addWidget(_password);

    col->addSpacing(2);
    auto *serverLabel = new QLabel(QStringLiteral("Servidor Backend"));
    serverLabel->setObjectName(QStringLiteral("serverLabel"));
    serverLabel->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 13px;"));
    col->addWidget(serverLabel);
    _server = new QLineEdit(AppConfig::baseUrl());
    _server->setObjectName(QStringLiteral("serverField"));
    _server->setPlaceholderText(QStringLiteral("http://192.168."));
    _server->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    _server->setStyleSheet(fieldStyle(kNormalBorder));
    setHintColour(_server, kNormalHint);
    _server->addAction(KioskIcons::icon(KioskIcons::Kind::Server, kNormalHint), QLineEdit::LeadingPosition);
    QAction *serverOptions = _server->addAction(KioskIcons::icon(KioskIcons::Kind::Gear, QColor(0x6B, 0x72, 0x80)),
                                                QLineEdit::TrailingPosition);
    serverOptions->setObjectName(QStringLiteral("serverOptionsAction"));
    serverOptions->setToolTip(QStringLiteral("Opciones de servidor"));
    connect(serverOptions, &QAction::triggered, this, [this] { _showServerConfigDialog(); });
    col->addWidget(_server);

    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    QPushButton *cloud = chip(QStringLiteral("Nube"), QStringLiteral("chipCloud"));
    QPushButton *local = chip(QStringLiteral("Local (PC)"), QStringLiteral("chipLocal"));
    connect(cloud, &QPushButton::clicked, this, [this] { _server->setText(AppConfig::defaultBaseUrl()); });
    connect(local, &QPushButton::clicked, this, [this] { _server->setText(AppConfig::localPresetUrl()); });
    chips->addWidget(cloud);
    chips->addWidget(local);
    chips->addStretch();
    col->addLayout(chips);
    col->addSpacing(8);

    auto *login = new QPushButton(QStringLiteral("Iniciar Sesión"));
    login->setObjectName(QStringLiteral("loginButton"));
    login->setCursor(Qt::PointingHandCursor);
    login->setMinimumHeight(50);
    login->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px;"
                                        " font-size: 17px; font-weight: 600; }"
                                        " QPushButton:pressed { background: #2FB3E3; }")
                             .arg(kAccentColor.name()));
    connect(login, &QPushButton::clicked, this, [this] { _handleLogin(); });
    connect(_password, &QLineEdit::returnPressed, login, &QPushButton::click);
    col->addWidget(login);

    auto *centre = new QHBoxLayout;
    centre->addStretch();
    centre->addWidget(card, 1);
    centre->addStretch();
    outer->addLayout(centre);
    outer->addStretch(1);
    outer->addSpacing(46); // balances the gear row so the card sits in the middle

    connect(topGear, &QToolButton::clicked, this, [this] { _showServerConfigDialog(); });

    _applyValidationColors();
    _togglePasswordVisibility();
    _togglePasswordVisibility(); // draws the eye in its initial (hidden) state

    // Checked once the screen is on the stack, so a stored session replaces
    // this screen rather than whatever is on top while it is being built.
    QTimer::singleShot(0, this, &LoginPage::_checkForToken);
}

void LoginPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor(0xF4, 0xF8, 0xFB));
    g.setColorAt(1, QColor(0xE3, 0xEE, 0xF6));
    p.fillRect(rect(), g);
    // A soft accent wash in the top-left corner.
    QRadialGradient wash(QPointF(width() * 0.1, height() * 0.05), qMax(width(), height()) * 0.6);
    wash.setColorAt(0, QColor(0x4C, 0xC8, 0xF4, 60));
    wash.setColorAt(1, QColor(0x4C, 0xC8, 0xF4, 0));
    p.fillRect(rect(), wash);
}

void LoginPage::_checkForToken()
{
    if (!Storage::read(QStringLiteral("auth_token")))
        return;
    Navigator *nav = Navigator::instance();
    if (nav && nav->isTop(this))
        nav->pushReplacement(new ConfigsPage);
}

bool LoginPage::_validateFields()
{
    const bool emailOk = !_email->text().isEmpty();
    const bool passwordOk = !_password->text().isEmpty();
    _emailBorder = emailOk ? kNormalBorder : kErrorRed;
    _emailHint = emailOk ? kNormalHint : kErrorRed;
    _passwordBorder = passwordOk ? kNormalBorder : kErrorRed;
    _passwordHint = passwordOk ? kNormalHint : kErrorRed;
    _applyValidationColors();
    return emailOk && passwordOk;
}

void LoginPage::_applyValidationColors()
{
    _email->setStyleSheet(fieldStyle(_emailBorder));
    setHintColour(_email, _emailHint);
    _emailIcon->setIcon(KioskIcons::icon(KioskIcons::Kind::Envelope, _emailHint));
    _password->setStyleSheet(fieldStyle(_passwordBorder) +
                             QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }"));
    setHintColour(_password, _passwordHint);
    _passwordIcon->setIcon(KioskIcons::icon(KioskIcons::Kind::Key, _passwordHint));
}

void LoginPage::_togglePasswordVisibility()
{
    _passwordVisible = !_passwordVisible;
    _password->setEchoMode(_passwordVisible ? QLineEdit::Normal : QLineEdit::Password);
    _eye->setIcon(KioskIcons::icon(_passwordVisible ? KioskIcons::Kind::Eye : KioskIcons::Kind::EyeOff,
                                   QColor(0x6B, 0x72, 0x80)));
    _eye->setToolTip(_passwordVisible ? QStringLiteral("Ocultar contraseña") : QStringLiteral("Mostrar contraseña"));
}

std::optional<QString> LoginPage::_storeSession(const HttpResult &reply)
{
    const LoginReply::Read read = LoginReply::read(reply.body);
    if (read.error)
        return read.error;
    const LoginReply::Writes &writes = read.writes;
    for (qsizetype i = 0; i < writes.size(); ++i) {
        if (!Storage::write(writes[i].first, writes[i].second)) {
            for (qsizetype j = 0; j < i; ++j)
                Storage::remove(writes[j].first);
            return QStringLiteral("no se pudo guardar la sesión (%1)").arg(writes[i].first);
        }
    }
    return std::nullopt;
}

QCoro::Task<> LoginPage::_handleLogin()
{
    if (_isLoading || !_validateFields())
        co_return;
    QPointer<LoginPage> self(this);
    auto *button = findChild<QPushButton *>(QStringLiteral("loginButton"));
    _isLoading = true;
    button->setText(QStringLiteral("Conectando..."));
    const QString server = _server->text().trimmed();
    if (!server.isEmpty() && !AppConfig::setBaseUrl(server))
        qDebug().noquote() << "Login: no se pudo guardar la dirección del servidor";

    Json body = Json::object();
    body["email"] = _email->text().toStdString();
    body["password"] = _password->text().toStdString();
    const HttpHeaders headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    const HttpResult r = co_await Http::postJson(QUrl(AppConfig::loginUrl()), headers, body, {.timeout = _loginTimeout});
    if (self) {
        _isLoading = false;
        button->setText(QStringLiteral("Iniciar Sesión"));
    }

    QString failure;
    QString shown; // what the notice says when it is not the logged text
    if (!r.answered()) {
        failure = r.describe();
        shown = HttpText::failure(r);
    } else if (r.status != 200) {
        qDebug().noquote() << "Login failed status:" << r.status;
        if (self)
            Notices::error(QStringLiteral("Usuario y/o contraseña incorrecto"), 4000);
        co_return;
    } else if (const auto problem = _storeSession(r)) {
        failure = *problem;
    }
    if (!failure.isEmpty()) {
        qDebug().noquote() << "Login exception:" << failure;
        if (self)
            Notices::error(QStringLiteral("No se pudo conectar al servidor: ") + (shown.isEmpty() ? failure : shown));
        co_return;
    }
    if (!self)
        co_return;
    if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
        nav->pushReplacement(new ConfigsPage);
}

QCoro::Task<> LoginPage::_showServerConfigDialog()
{
    QPointer<LoginPage> self(this);
    _server->setText(AppConfig::baseUrl());

    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("serverDialog"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#serverDialog { background: white; border-radius: 16px; }"));
    box->setMinimumWidth(440);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(26, 22, 26, 20);
    col->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    auto *globe = new QLabel;
    globe->setPixmap(KioskIcons::icon(KioskIcons::Kind::Globe, kAccentColor, 26).pixmap(26, 26));
    auto *title = new QLabel(QStringLiteral("Configurar Servidor"));
    title->setObjectName(QStringLiteral("serverDialogTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600; color: #111827;"));
    titleRow->addWidget(globe);
    titleRow->addWidget(title);
    titleRow->addStretch();
    col->addLayout(titleRow);

    auto *label = new QLabel(QStringLiteral("URL base del backend:"));
    label->setStyleSheet(QStringLiteral("color: #374151; font-size: 14px;"));
    col->addWidget(label);
    // The dialog edits the same address as the login form: every change is
    // mirrored into the form's field, so "Cancelar" keeps it for the login.
    auto *field = new QLineEdit(_server->text());
    field->setObjectName(QStringLiteral("serverDialogField"));
    field->setPlaceholderText(AppConfig::localPresetUrl());
    field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    field->setStyleSheet(fieldStyle(kNormalBorder));
    QPointer<QLineEdit> form(_server);
    connect(field, &QLineEdit::textChanged, field, [form](const QString &t) {
        if (form)
            form->setText(t);
    });
    col->addWidget(field);

    auto *chips = new QHBoxLayout;
    QPushButton *cloud = chip(QStringLiteral("Nube"), QStringLiteral("dialogChipCloud"));
    QPushButton *local = chip(QStringLiteral("Local (PC)"), QStringLiteral("dialogChipLocal"));
    connect(cloud, &QPushButton::clicked, field, [field] { field->setText(AppConfig::defaultBaseUrl()); });
    connect(local, &QPushButton::clicked, field, [field] { field->setText(AppConfig::localPresetUrl()); });
    chips->addWidget(cloud);
    chips->addWidget(local);
    chips->addStretch();
    col->addLayout(chips);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancelar"));
    cancel->setObjectName(QStringLiteral("serverDialogCancel"));
    cancel->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: #4B5563; border: none;"
                                         " padding: 8px 16px; font-size: 15px; }"));
    auto *save = new QPushButton(QStringLiteral("Guardar"));
    save->setObjectName(QStringLiteral("serverDialogSave"));
    save->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px;"
                                       " padding: 8px 20px; font-size: 15px; font-weight: 600; }")
                            .arg(kAccentColor.name()));
    actions->addWidget(cancel);
    actions->addWidget(save);
    col->addLayout(actions);

    auto *overlay = new ModalOverlay(box, /*dismissible=*/true);
    connect(cancel, &QPushButton::clicked, overlay, &ModalOverlay::dismiss);
    connect(save, &QPushButton::clicked, overlay, [overlay, field] {
        const QString text = field->text().trimmed();
        if (!text.isEmpty()) // an empty address keeps the dialog open
            overlay->done(text);
    });
    const std::optional<QVariant> chosen = co_await overlay->exec();
    if (!chosen || !self)
        co_return;
    const bool stored = AppConfig::setBaseUrl(chosen->toString());
    _server->setText(AppConfig::baseUrl());
    if (stored)
        Notices::success(QStringLiteral("Servidor actualizado: ") + AppConfig::baseUrl());
    else
        Notices::error(QStringLiteral("No se pudo guardar el servidor: ") + AppConfig::baseUrl());
}
