// Throws away the result of a virtual call that must be used: the check for
// discarded results must find it, though GCC says nothing.
struct Device {
    virtual ~Device() = default;
    [[nodiscard]] virtual bool Write(int value) = 0;
};

void Paint(Device& device) { device.Write(1); }
