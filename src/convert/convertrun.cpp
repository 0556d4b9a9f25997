// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/convertrun.h"

#include <utility>

namespace vurn {

ConvertRun::ConvertRun(ConvertSettings settings)
    : m_settings(std::move(settings))
{
}

// The copies under way end before the stager they use goes.
ConvertRun::~ConvertRun()
{
    m_run.reset();
}

Status ConvertRun::check() const
{
    const Member &member = m_settings.member;
    return checkMemberFields(member.name, member.password).and_then([this] {
        return checkStagingFolder(m_settings.sourceFolder, m_settings.stagingFolder);
    });
}

QStringList ConvertRun::deleteStagedCopies()
{
    if (!m_settings.deleteBeforeConvert)
        return {};
    return vurn::deleteStagedCopies(m_settings.stagingFolder, m_settings.member.name, m_settings.member.password,
                                    &m_deleteFailures);
}

void ConvertRun::stage(QList<QByteArray> entries)
{
    m_stager = std::make_unique<Stager>(m_settings.sourceFolder, m_settings.stagingFolder, m_settings.member.name,
                                        m_settings.member.password, m_settings.autoRenameHtm);
    m_run = std::make_unique<StagingRun>(*m_stager, std::move(entries));
}

std::vector<StagingOutcome> ConvertRun::next()
{
    return m_run ? m_run->next() : std::vector<StagingOutcome>{};
}

void ConvertRun::cancel()
{
    if (!m_run)
        return;
    m_stagingFailures = m_run->failures();
    m_run.reset();
}

QList<CopyFailure> ConvertRun::failures() const
{
    QList<CopyFailure> failures = m_deleteFailures + (m_run ? m_run->failures() : m_stagingFailures);
    for (CopyFailure &failure : failures) {
        failure.name = maskSecret(failure.name, m_settings.member.password);
        failure.reason = maskSecret(failure.reason, m_settings.member.password);
    }
    return failures;
}

} // namespace vurn
