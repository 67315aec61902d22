// The device lists of the graphics-card and USB-controller pages: devices of
// one kind share one picture, so each button carries its number in list
// order, and the button a user clicks by its number selects that device.
// The real program in process on a shipped machine with a second device
// added; a picture of each page is left in build/screenshots/devices/.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <string>

#include "Scenerig.h"
#include "ui/kit/Themedimage.h"
#include "ui/main/Testdriverreach.h"
#include "ui/pages/Titlepanel.h"

namespace {

struct DeviceListCase {
    const char* name;
    std::string profile;
    std::string secondDevice;  // profile line of the device added
    int tab;
    const char* button;  // the buttons' object names without their index
    const char* noun;
};

void PrintTo(const DeviceListCase& c, std::ostream* out) { *out << c.name; }

class DeviceButtons : public ::testing::TestWithParam<DeviceListCase> {};

TEST_P(DeviceButtons, CarryTheirNumberInListOrder) {
    const DeviceListCase& c = GetParam();
    scenetest::SceneRig scene(pagetest::RigSpec(c.profile, c.secondDevice));
    pagetest::ShippedTheme shipped;
    scene.Start();
    TMainForm& form = scene.Form();
    TBasePanel* page = form.Page(c.tab);
    ASSERT_NE(page, nullptr);
    kit::TThemedImage* tab = form.Title()->TabButton(c.tab);
    if (tab->isVisible())
        EXPECT_EQ(testdriver::ClickAt(*tab, testdriver::Middle(*tab)), "");
    else
        form.Title()->SelectTab(c.tab);  // the program's own choice of page
    ASSERT_EQ(form.FrontPage(), page);

    auto button = [&](int index) {
        return page->findChild<kit::TThemedImage*>(QString("%1%2").arg(c.button).arg(index));
    };
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        kit::TThemedImage* shown = button(index);
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->Caption().toStdString(), std::string(c.noun) + " " + std::to_string(index + 1));
    }
    ASSERT_NE(button(2), nullptr);
    EXPECT_FALSE(button(2)->isVisible()) << "a third device's button";

    // "2" is the second device: a click on it selects it, and the first lets go.
    EXPECT_EQ(testdriver::ClickAt(*button(1), testdriver::Middle(*button(1))), "");
    scene.Rig().Pass(200);
    EXPECT_EQ(button(1)->Shown().state, "Selected");
    EXPECT_EQ(button(0)->Shown().state, "Normal");

    const QString folder = QString(TALV_SCREENSHOT_DIR) + "/devices";
    QDir().mkpath(folder);
    EXPECT_TRUE(form.grab().toImage().save(folder + "/" + c.name + ".png", "PNG"));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceButtons,
    ::testing::Values(
        DeviceListCase{"RegisterMapCards", "synconly-card.profile",
                       "vga = gpu1 pci=0c:00.0 device=0x67DF subsystem=0x1849:0x5041 od=7 mcu=nu51 version=1.3 "
                       "counts=12,8,0,20,6",
                       VgaCard, "CardItem", "Graphics Card"},
        DeviceListCase{"CommandPacketCards", "graphics-only.profile",
                       "vga = gpu1 pci=0c:00.0 device=0x73BF subsystem=0x1DA2:0x5042 od=8 mcu=nu121 id=0x00121051 "
                       "active=0x01C9",
                       VgaCard, "CardItem", "Graphics Card"},
        DeviceListCase{"UsbHeaders", "header-intel.profile", "", UsbHeader, "ChannelItem", "USB Header"},
        DeviceListCase{"MiniPcDevices", "minipc-intel.profile", "hid = 26CE:01A6 compacta path=sim:hid#compacta-2",
                       UsbHeader, "DeviceItem", "USB Header"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
