#pragma once
// The option picker: the choice for one option group of a product, one option
// (single choice) or several ticked in order (multiple choice). It never
// changes the caller's choices itself: it reports picks and clears through
// its two callbacks, and the caller stores them, recomputes its price and
// closes the picker after a single-choice pick or a clear.
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

class ModalOverlay;
class QAbstractButton;
class QPushButton;
class QVBoxLayout;

class CambioOptionsDialog : public QWidget
{
    Q_OBJECT
public:
    using SelectedCallback = std::function<void(const QString &groupName, const Json &value)>;
    using ClearCallback = std::function<void()>;

    // selections: the caller's choices by group name, read once here.
    CambioOptionsDialog(QString groupName, Json options, const Json &selections, SelectedCallback onSelected,
        ClearCallback onClear, Json groupDef, QWidget *parent = nullptr);

    // Shows the picker over the window in a modal overlay that a tap outside
    // closes without reporting anything; completes when the picker closes.
    QCoro::Task<> present();
    // Closes the picker (the caller's close after a pick or a clear).
    void closeDialog();
    bool isOpen() const;
    ModalOverlay *overlay() const { return _overlay; }

    const QString &groupName() const { return _groupName; }
    bool isMultiSelect() const { return _isMultiSelect; }
    // The working choice: the ticked names in order, or one name or null.
    const Json &selectedOption() const { return _selectedOption; }
    // The option rows in order (for tests: their text is the option's name).
    QList<QAbstractButton *> rows() const { return _rows; }
    QPushButton *clearButton() const { return _clearButton; }
    QPushButton *closeButton() const { return _closeButton; }

    // A price given as a number or numeric text ("500"), in the peso format;
    // unreadable counts 0.
    static QString formatPrice(const Json &value);
    // The picker showing now, or nullptr.
    static CambioOptionsDialog *current();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _build();
    void _redraw();
    void _onRow(int index);

    QString _groupName;
    Json _options;
    SelectedCallback _onSelected;
    ClearCallback _onClear;
    Json _groupDef;
    Json _selectedOption;
    bool _isMultiSelect = false;
    QList<QAbstractButton *> _rows;
    QList<QString> _rowNames;
    QPushButton *_clearButton = nullptr;
    QPushButton *_closeButton = nullptr;
    QPointer<ModalOverlay> _overlay;
};
