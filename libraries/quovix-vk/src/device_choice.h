// The choice of a physical device, apart from the Vulkan calls that gather what it reads, so
// that its rules can be checked with a table of made-up devices.
#pragma once

#include <cstdint>

// What the choice reads of one physical device.
struct vk_device_facts {
    uint32_t api_version;     // VkPhysicalDeviceProperties::apiVersion
    int32_t type;             // VkPhysicalDeviceType
    int32_t graphics_family;  // the first queue family with graphics, -1 when none
    const char* name;
};

// The index of the device to use, -1 when none has Vulkan 1.1 and a graphics queue. Discrete
// before integrated before virtual before any other; a non-empty `wanted` (QUOVIX_VK_DEVICE)
// found in a name without regard to case wins; the first of equals wins. Hidden: the linked
// copy's tests call it.
extern "C" __attribute__((visibility("hidden"))) int32_t qv_vk_choose_device(
    const vk_device_facts* devices, uint32_t count, const char* wanted);
