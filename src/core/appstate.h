#pragma once

#include <QString>

namespace vurn {

// What the upload window reads as it opens and runs: the main window fills in
// the member values, the FileSet name and the selected count just before each
// upload. Nothing else of the program reads or writes it.
struct AppState {
    QString memberName;
    QString memberPassword;
    QString emailAddress;
    int uploadStep = 0;
    // Full ints: a folder of 40,000 files must not wrap the progress maximum.
    int selectedCount = 0;
    QString currentFileSetName;
};

AppState &appState();

} // namespace vurn
