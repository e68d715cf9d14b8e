#pragma once
// The simulator's group orders: the realtime socket beside the demo's group
// orders, and console commands that do what a guest's phone does (the QR
// address opens the same as a plain page of the fake).
#include <QByteArray>

class FakeBackend;
class QObject;

namespace SimGroup {
// Starts the socket, points the group orders' start replies at it and prints
// how a guest joins; false when the socket cannot listen.
bool start(FakeBackend &backend, QObject *parent);
// One console line beginning with "/": "/guest [alias]" (a phone that joins
// and adds a product by itself), "/join <alias>", "/add <member> <product>",
// "/leave <member>", "/group". Anything else is not a group command (false).
bool command(const QByteArray &line);
} // namespace SimGroup
