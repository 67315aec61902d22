#pragma once
// The drivers over outside libraries and lighting-HAL servers are process
// singletons. They let go of their libraries and servers here, while those
// still hold their own state, instead of at process exit after them.
void FreeOutsideDrivers();
