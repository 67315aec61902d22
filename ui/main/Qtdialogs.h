#pragma once
// The message dialogs of the windowed program, as Qt message boxes.
#include "platform/Dialogs.h"

class TQtDialogService final : public platform::DialogService {
public:
    int Show(const platform::DialogRequest& request) override;
};
