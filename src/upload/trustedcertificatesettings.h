// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/certificatetrust.h"

#include <QHash>
#include <QString>

#include <memory>

namespace vurn {

// The certificates the user trusted, kept in the program's settings under
// their own section, so that the next session knows them.
TrustedCertificates storedTrustedCertificates();

// The certificates the user trusted for the rest of the program's run only:
// in memory, never in the settings. Copies share one list, so that each
// upload of the run knows what an earlier one was told.
class TrustedThisRun
{
public:
    TrustedThisRun();

    // This run's list in front of the stored one: a certificate is trusted
    // for its host and port when this run's list names it or, where it names
    // none, the settings do. A trust given through the result is kept in
    // this run's list only; storedTrustedCertificates() keeps one for good.
    TrustedCertificates withStored() const;

private:
    std::shared_ptr<QHash<QString, QString>> m_fingerprints;
};

} // namespace vurn
