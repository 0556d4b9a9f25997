// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/notificationservice.h"

#include <QDebug>
#include <QFile>
#include <QStandardPaths>

#include <csignal>

#include <sys/prctl.h>

namespace vurn::test {

// Gives a test a D-Bus session bus of its own and puts a notification service on it. start()
// writes a bus configuration into the object's temporary folder, runs dbus-daemon with it and
// reads the bus address from its standard output. registerOn() takes such an address, opens a
// named connection to it and claims the service name there, so the bus has to be running first.
// unregister() finds that connection again through the name registerOn() stored.
bool PrivateBus::start()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !m_dir.isValid()) {
        qWarning("dbus-daemon is not installed (Debian package dbus-daemon)");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:dir=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(m_dir.path())
                   .toUtf8());
    // Closed before the daemon starts, so that the buffered text is on disk when it is read.
    file.close();
    // Gone with the test, even when the test dies.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                             QStringLiteral("--print-address=1")});
    if (!m_process.waitForStarted(10'000))
        return false;
    // The daemon prints its address once it listens.
    QByteArray out;
    // The address may arrive in pieces, so output is gathered until a whole line is there. The ten
    // seconds limit each wait, not the loop as a whole.
    while (!out.contains('\n')) {
        if (!m_process.waitForReadyRead(10'000)) {
            qWarning() << "dbus-daemon gave no address:" << m_process.readAllStandardError();
            return false;
        }
        out += m_process.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    return !m_address.isEmpty();
}

bool StandInService::registerOn(const QString &address, const QString &connectionName)
{
    m_connectionName = connectionName;
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
    if (!bus.isConnected())
        return false;
    // The object is exported before the name is claimed, so a client that sees the name appear
    // finds Notify() already answering.
    return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots)
           && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

void StandInService::unregister()
{
    // Without an earlier registerOn() there is no connection name to look up.
    if (m_connectionName.isEmpty())
        return;
    // This opens nothing: it refers to the existing connection of that name.
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

} // namespace vurn::test
