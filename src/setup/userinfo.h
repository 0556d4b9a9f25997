// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/member.h"
#include "setup/setupdialog.h"

#include <memory>
#include <optional>

namespace vurn {

namespace Ui {
class UserInfo;
}

// The member name, password and e-mail address that staging and the upload
// use. Each opening shows what is stored now; Save stores the three texts as
// typed, and savedMember() then hands them to the running program.
class UserInfo final : public SetupDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UserInfo)
public:
    explicit UserInfo(QWidget *parent = nullptr);
    ~UserInfo() override;

    // The values Save stored; nothing after Cancel or a failed Save.
    std::optional<Member> savedMember() const { return m_saved; }

private:
    void load();
    void save();

    const std::unique_ptr<Ui::UserInfo> m_ui;
    std::optional<Member> m_saved;
};

} // namespace vurn
