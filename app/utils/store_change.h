#pragma once
// A group of store writes made as one change: either every write holds or
// none does, so the store never holds half of a new setup (or of a refreshed
// catalogue) over half of the old one. How that is kept is the store's
// business (KeyValueStore::writeGroup).
#include "platform/secure_storage.h"

#include <QString>

class StoreChange
{
public:
    void write(const QString &key, const QString &value) { _steps.append({key, value}); }
    void remove(const QString &key) { _steps.append({key, std::nullopt}); }
    bool isEmpty() const { return _steps.isEmpty(); }

    // false (with every old value kept) when any step failed.
    bool commit() { return _steps.isEmpty() || Storage::store().writeGroup(_steps); }
    // The same, with the sealing and writing out of large values off the UI
    // thread (see KeyValueStore::writeGroupAsync for how it is ordered).
    QCoro::Task<bool> commitAsync()
    {
        if (_steps.isEmpty())
            co_return true;
        co_return co_await Storage::store().writeGroupAsync(_steps);
    }

private:
    KeyValueStore::Change _steps;
};
