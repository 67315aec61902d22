#include "ui/main/Pagefactory.h"

#include "ui/main/Placeholderpages.h"

namespace {

template <class Page>
PageCreator Placeholder(const char* pageClass) {
    return [pageClass](QWidget* owner) -> TBasePanel* { return new Page(owner, pageClass); };
}

}  // namespace

TPageFactory TPageFactory::Default() {
    TPageFactory factory;
    factory.TalvikLedPanel = Placeholder<TPlaceholderSyncPage>("TTalvikLedPanel");
    factory.TalvikLedPanelv2 = Placeholder<TPlaceholderSyncPage>("TTalvikLedPanelv2");
    factory.TalvVgaLedPanel = Placeholder<TPlaceholderVgaPage>("TTalvVgaLedPanel");
    factory.TalvVgaNU121Panel = Placeholder<TPlaceholderVgaPage>("TTalvVgaNU121Panel");
    factory.TalvUsbHeaderPanel = Placeholder<TPlaceholderUsbPage>("TTalvUsbHeaderPanel");
    factory.TalvCompactaPanel = Placeholder<TPlaceholderUsbPage>("TTalvCompactaPanel");
    factory.KovraLedPanel = Placeholder<TPlaceholderPage>("TKovraLedPanel");
    factory.ComponentPanel = Placeholder<TPlaceholderComponentPage>("TComponentPanel");
    factory.ChromaPanel = Placeholder<TPlaceholderChromaPage>("TChromaPanel");
    factory.OnlySyncPanel = Placeholder<TPlaceholderSyncPage>("TOnlySyncPanel");
    factory.SettingPanel = Placeholder<TPlaceholderPage>("TSettingPanel");
    return factory;
}
