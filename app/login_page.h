#pragma once
// The first screen of every start: staff log in with the e-mail and password
// of a backend user and, where needed, choose the backend's address. A stored
// session token passes straight on to the setup screen.
#include "platform/http_client.h"

#include <QColor>
#include <QCoroTask>
#include <QWidget>
#include <chrono>

class QLineEdit;
class QAction;
class QLabel;

class LoginPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLoginTimeout{10000};
    static constexpr const char *kAccent = "#4CC8F4";

    explicit LoginPage(QWidget *parent = nullptr);

    // Seam for tests: a shorter time limit for the login request.
    static void setLoginTimeout(std::chrono::milliseconds timeout) { _loginTimeout = timeout; }

    // One login attempt with the form's contents (the button's action).
    QCoro::Task<> _handleLogin();
    // Marks empty e-mail / password fields red; true when both have text.
    bool _validateFields();
    // The backend-address dialog (both gear buttons).
    QCoro::Task<> _showServerConfigDialog();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _checkForToken();
    void _applyValidationColors();
    void _togglePasswordVisibility();
    // Stores a sound login reply; an error text when the reply is unusable
    // or could not be stored (nothing of it is kept then).
    static std::optional<QString> _storeSession(const HttpResult &reply);

    QLineEdit *_email = nullptr;
    QLineEdit *_password = nullptr;
    QLineEdit *_server = nullptr;
    QAction *_emailIcon = nullptr;
    QAction *_passwordIcon = nullptr;
    QAction *_eye = nullptr;

    // Validation colours: borders, then hints and icons.
    QColor _emailBorder{0xC8, 0xC8, 0xC8};
    QColor _emailHint{0xA7, 0xA7, 0xA7};
    QColor _passwordBorder{0xC8, 0xC8, 0xC8};
    QColor _passwordHint{0xA7, 0xA7, 0xA7};
    bool _passwordVisible = false;
    // One attempt at a time: a second tap while the first waits is ignored.
    bool _isLoading = false;

    static inline std::chrono::milliseconds _loginTimeout = kLoginTimeout;
};
