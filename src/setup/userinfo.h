#pragma once

#include "setup/setupdialog.h"

#include <memory>

namespace vurn {

namespace Ui {
class UserInfo;
}

// The member name, password and e-mail address that staging and the upload
// use. Each opening shows what is stored now; Save stores the three texts as
// typed and hands them to the running program at once.
class UserInfo : public SetupDialog
{
    Q_OBJECT
public:
    explicit UserInfo(QWidget *parent = nullptr);
    ~UserInfo() override;

private:
    void load();
    void save();

    std::unique_ptr<Ui::UserInfo> m_ui;
};

} // namespace vurn
