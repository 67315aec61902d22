/*
 * Builds the case edition's board frame: the page background is placed at a fixed offset behind
 * and the board picture sits at the origin, then the base build steps run; ResizeUI fits the frame
 * to the board picture.
 */
#include "ui/pages/Kovrastarpanel.h"

#include "ui/pages/Formart.h"

TKovrastarPanel::TKovrastarPanel(QWidget* owner)
    : TBasePanel(owner), imgBackgroung(new kit::TThemedImage(this)), imgMotherboard(new kit::TThemedImage(this)) {
    imgBackgroung->setGeometry(-110, -15, 945, 617);
    formart::ShowPageBackground(imgBackgroung);
    imgMotherboard->setGeometry(0, 0, 378, 409);
    imgMotherboard->SetImage(formart::CaseBoard());
    BuildUI();
    AfterBuildUI();
}

TKovrastarPanel::~TKovrastarPanel() { ReleaseUI(); }

bool TKovrastarPanel::ResizeUI() {
    resize(imgMotherboard->width(), imgMotherboard->height());
    return true;
}
