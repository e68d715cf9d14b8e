#pragma once
// A store for screen tests that shows when a screen reads what: its
// asynchronous reads are held until the test opens the gate (so the test can
// look at the screen while the read is under way), and its synchronous reads
// are counted per key (a large value read that way holds the UI thread).
// Everything else goes to the store it wraps.
#include "platform/secure_storage.h"

#include <QCoroSignal>
#include <QEvent>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

class StoreGate : public QObject
{
    Q_OBJECT
public:
    bool isOpen() const { return _open; }
    void setOpen(bool open)
    {
        _open = open;
        if (open)
            emit opened();
    }
    int held = 0; // reads waiting at the gate now

signals:
    void opened();

private:
    bool _open = true;
};

// Counts the frames a widget has painted.
class PaintCount : public QObject
{
public:
    explicit PaintCount(QWidget *widget) : _widget(widget) { widget->installEventFilter(this); }
    int frames = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _widget && event->type() == QEvent::Paint)
            ++frames;
        return false;
    }

private:
    QPointer<QWidget> _widget;
};

class GatedStore final : public KeyValueStore
{
public:
    explicit GatedStore(KeyValueStore &inner) : _inner(inner) { }

    StoreGate gate;
    QHash<QString, int> syncReads; // key -> synchronous reads of it

    std::optional<QString> read(const QString &key) override
    {
        ++syncReads[key];
        return _inner.read(key);
    }
    StoreRead readChecked(const QString &key) override
    {
        ++syncReads[key];
        return _inner.readChecked(key);
    }
    bool write(const QString &key, const QString &value) override { return _inner.write(key, value); }
    bool remove(const QString &key) override { return _inner.remove(key); }
    QMap<QString, QString> readAll() override
    {
        for (const QString &key : _inner.readAll().keys())
            ++syncReads[key];
        return _inner.readAll();
    }
    bool removeAll() override { return _inner.removeAll(); }
    QMap<QString, QString> readMany(const QStringList &keys) override
    {
        for (const QString &key : keys)
            ++syncReads[key];
        return _inner.readMany(keys);
    }
    bool writeGroup(const Change &steps) override { return _inner.writeGroup(steps); }
    QCoro::Task<bool> writeGroupAsync(Change steps) override { return _inner.writeGroupAsync(std::move(steps)); }

    QCoro::Task<QMap<QString, QString>> readManyAsync(QStringList keys) override
    {
        QMap<QString, QString> values = co_await _inner.readManyAsync(keys);
        QPointer<StoreGate> g(&gate);
        if (!gate.isOpen()) {
            ++gate.held;
            co_await qCoro(&gate, &StoreGate::opened);
            if (g)
                --gate.held;
        }
        co_return values;
    }

private:
    KeyValueStore &_inner;
};
