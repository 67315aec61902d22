/*
 * Fills the page factory with the program's real pages. Each creator is a capture-less function
 * that makes a new page of one class with the given owner. The main window calls the creators when
 * it builds its page sets and holds each page by its role.
 */
#include "ui/main/Pagefactory.h"

#include "ui/pages/Chromapanel.h"
#include "ui/pages/Componentpanel.h"
#include "ui/pages/Kovraledpanel.h"
#include "ui/pages/Onlysyncpanel.h"
#include "ui/pages/Settingpanel.h"
#include "ui/pages/Talvcompactapanel.h"
#include "ui/pages/Talvikledpanel.h"
#include "ui/pages/Talvikledpanelv2.h"
#include "ui/pages/Talvusbheaderpanel.h"
#include "ui/pages/Talvvgaledpanel.h"
#include "ui/pages/Talvvganu121panel.h"

namespace {

// Nothing here deletes the page it returns; the owner passed in or the caller keeps it.
template <class Page>
PageCreator Creator() {
    return [](QWidget* owner) -> TBasePanel* { return new Page(owner); };
}

}  // namespace

// All eleven creators are set, so no field of the default factory is left empty.
TPageFactory TPageFactory::Default() {
    TPageFactory factory;
    factory.TalvikLedPanel = Creator<TTalvikLedPanel>();
    factory.TalvikLedPanelv2 = Creator<TTalvikLedPanelv2>();
    factory.TalvVgaLedPanel = Creator<TTalvVgaLedPanel>();
    factory.TalvVgaNU121Panel = Creator<TTalvVgaNU121Panel>();
    factory.TalvUsbHeaderPanel = Creator<TTalvUsbHeaderPanel>();
    factory.TalvCompactaPanel = Creator<TTalvCompactaPanel>();
    factory.KovraLedPanel = Creator<TKovraLedPanel>();
    factory.ComponentPanel = Creator<TComponentPanel>();
    factory.ChromaPanel = Creator<TChromaPanel>();
    factory.OnlySyncPanel = Creator<TOnlySyncPanel>();
    factory.SettingPanel = Creator<TSettingPanel>();
    return factory;
}
