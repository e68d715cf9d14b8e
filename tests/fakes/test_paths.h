#pragma once
// Where the tests find the source tree and the build's folders. Only
// test_paths.cpp is compiled with the absolute paths, so that every other
// test file compiles the same in every work tree and build folder and the
// compiler cache can share it between them.
#include <QString>

namespace TestPaths {
QString source();      // the source tree
QString data();        // the build's data folder, beside the application
QString screenshots(); // where screen tests save their pictures
} // namespace TestPaths
