#pragma once
// The colour wheel the mini-PC and graphics-card pages embed.
#include "ui/pages/Colorwheelpanel.h"

using TPageWheel = TColorWheelPanel;
