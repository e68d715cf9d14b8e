#pragma once
// A group of store writes made as one change: when a write fails, the keys
// already written get their old values back, so the store never holds half of
// a new setup over half of the old one.
#include "platform/secure_storage.h"

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

class StoreChange
{
public:
    void write(const QString &key, const QString &value) { _steps.append({key, value}); }
    void remove(const QString &key) { _steps.append({key, std::nullopt}); }
    bool isEmpty() const { return _steps.isEmpty(); }

    // false (with the old values back) when any step failed.
    bool commit()
    {
        QList<QPair<QString, std::optional<QString>>> before;
        for (const auto &[key, value] : _steps) {
            before.append({key, Storage::read(key)});
            const bool ok = value ? Storage::write(key, *value) : Storage::remove(key);
            if (!ok) {
                for (auto it = before.crbegin(); it != before.crend(); ++it)
                    it->second ? Storage::write(it->first, *it->second) : Storage::remove(it->first);
                return false;
            }
        }
        return true;
    }

private:
    QList<QPair<QString, std::optional<QString>>> _steps;
};
