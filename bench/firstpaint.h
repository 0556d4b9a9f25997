// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Notes the moment a widget is first painted, on the clock that the
// benchmark's driver reads before it starts the process (CLOCK_MONOTONIC).
#include <QEvent>
#include <QObject>

#include <cstdio>
#include <ctime>

class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_painted && event->type() == QEvent::Paint) {
            m_painted = true;
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("painted %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            if (m_then)
                m_then();
        }
        return QObject::eventFilter(watched, event);
    }
    bool painted() const { return m_painted; }
    void then(void (*f)()) { m_then = f; }

private:
    bool m_painted = false;
    void (*m_then)() = nullptr;
};
