#pragma once

#include <QString>

namespace vurn {

// The values that live for the whole run and that the windows hand to one
// another. Plain values: whoever shows one refreshes itself.
struct AppState {
    QString memberName;
    QString memberPassword;
    QString emailAddress;
    int uploadStep = 0;
    // Full ints: a folder of 40,000 files must not wrap the progress maximum.
    int selectedCount = 0;
    float screenCentreX = 0.0f; // twips; the fraction stays
    int screenCentreY = 0;      // twips, rounded half to even
    QString currentFileSetName;
    QString fileSetStorage;
    QString categoryKey;
    QString categoryDefaults;
};

AppState &appState();

} // namespace vurn
