#pragma once
// The process's one object of a class: made by the first Get, kept until Free,
// which tests call between machines (no user of the object may overlap it).
// Never freed at exit, where a thread may still use it.
#include <mutex>

template <typename T>
class TProcessInstance {
public:
    template <typename Make>
    T* Get(Make make) {
        std::lock_guard<std::mutex> guard(lock_);
        if (object_ == nullptr) object_ = make();
        return object_;
    }
    // Deleted outside the lock: a destructor may ask for the object again.
    void Free() {
        T* gone;
        {
            std::lock_guard<std::mutex> guard(lock_);
            gone = object_;
            object_ = nullptr;
        }
        delete gone;
    }

private:
    std::mutex lock_;
    T* object_ = nullptr;
};
