#pragma once
// The simulator's console control of the demo branch's cloud card gateway
// (tests/fakes/demo_cloud.cpp): an upper-case key decides how the next cloud
// charge ends; after it, charges are approved again a few seconds after they
// start.
//   A  approved    D  declined    P  stays pending (the kiosk's 120 s limit ends it)
//   C  cancelled at the terminal  R  rejected
class FakeBackend;

namespace SimCloud {
// Finds the demo's cloud gateway on backend; false when it has none.
bool attach(FakeBackend &backend);
// Applies one console key; false when the key is not one of these.
bool key(char key);
void printHelp();
} // namespace SimCloud
