#pragma once
// Where the main window gets its pages: one creator per page class, each
// making the page with the main window as its owner. The main window holds a
// page by its role (ui/pages/Pageroles.h), so a creator may hand it any page
// of that role: the real page, a placeholder, or a test's recording page.
#include <QWidget>
#include <functional>

#include "ui/pages/Basepanel.h"

using PageCreator = std::function<TBasePanel*(QWidget* owner)>;

struct TPageFactory {
    PageCreator TalvikLedPanel;     // first-generation motherboard (ISyncPage)
    PageCreator TalvikLedPanelv2;   // second-generation motherboard (ISyncPage)
    PageCreator TalvVgaLedPanel;    // register-map graphics card (IVgaPage)
    PageCreator TalvVgaNU121Panel;  // command-packet graphics card (IVgaPage)
    PageCreator TalvUsbHeaderPanel; // USB LED headers (IUsbPage)
    PageCreator TalvCompactaPanel;  // mini-PC USB controller (IUsbPage)
    PageCreator KovraLedPanel;      // case LEDs (no role)
    PageCreator ComponentPanel;     // components (IComponentPage)
    PageCreator ChromaPanel;        // Chroma broadcast (IChromaPage)
    PageCreator OnlySyncPanel;      // sync-only (ISyncPage)
    PageCreator SettingPanel;       // settings (no role)

    // The program's pages.
    static TPageFactory Default();
};
