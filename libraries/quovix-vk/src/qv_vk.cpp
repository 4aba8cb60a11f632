// The Vulkan renderer: draws the 3D library's frames offscreen with Vulkan 1.1 on the
// caller's thread and copies the image back; block shaders are wrapped into GLSL 450 and
// compiled to SPIR-V with shaderc. libvulkan and libshaderc are opened by name at the first
// use (shaderc, failing that, through the carrier libquovix-shaderc.so), so the program
// starts (and falls back to the software renderer) without them.
#define VK_NO_PROTOTYPES 1
#include <shaderc/shaderc.h>
#include <vulkan/vulkan.h>

#include "quovix.h"
#include "quovix/render3d.h"
#include "device_choice.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ----------------------------------------------------------- entry points

// clang-format off
#define QV_VK_INSTANCE_FUNCTIONS(X) \
    X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties) \
    X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties) \
    X(vkGetPhysicalDeviceFormatProperties) X(vkCreateDevice) X(vkGetDeviceProcAddr)

// Commands resolved for one device with vkGetDeviceProcAddr, while the list above goes through the
// instance. A name added to either list is both declared in vk_api and loaded by setup, since the
// same list is expanded for both; a command left out of them has no prototype to call.
#define QV_VK_DEVICE_FUNCTIONS(X) \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkCreateCommandPool) \
    X(vkDestroyCommandPool) X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers) \
    X(vkCreateFence) X(vkDestroyFence) X(vkResetFences) X(vkWaitForFences) \
    X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateDescriptorSetLayout) \
    X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool) \
    X(vkResetDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) \
    X(vkCreateSampler) X(vkDestroySampler) X(vkCreatePipelineLayout) \
    X(vkDestroyPipelineLayout) X(vkCreateShaderModule) X(vkDestroyShaderModule) \
    X(vkCreateGraphicsPipelines) X(vkDestroyPipeline) X(vkCreateBuffer) X(vkDestroyBuffer) \
    X(vkGetBufferMemoryRequirements) X(vkAllocateMemory) X(vkFreeMemory) \
    X(vkBindBufferMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkCreateImage) \
    X(vkDestroyImage) X(vkGetImageMemoryRequirements) X(vkBindImageMemory) \
    X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateFramebuffer) \
    X(vkDestroyFramebuffer) X(vkResetCommandBuffer) X(vkBeginCommandBuffer) \
    X(vkEndCommandBuffer) X(vkQueueSubmit) X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) \
    X(vkCmdBindPipeline) X(vkCmdSetViewport) X(vkCmdSetScissor) X(vkCmdBindDescriptorSets) \
    X(vkCmdPushConstants) X(vkCmdBindVertexBuffers) X(vkCmdBindIndexBuffer) \
    X(vkCmdDrawIndexed) X(vkCmdCopyImageToBuffer) X(vkCmdPipelineBarrier) \
    X(vkCmdCopyBufferToImage)
// clang-format on

#define QV_DECLARE(name) PFN_##name name;
// The function pointers the renderer calls Vulkan through. They are filled in three steps, each
// needing the one before: load_loader takes the first three without an instance, then setup takes
// the instance list once an instance exists and the device list once a device exists.
struct vk_api {
    // Comes from dlsym; the other pointers are reached through it or through vkGetDeviceProcAddr.
    // Being set also tells load_loader that its work is done.
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr;
    PFN_vkCreateInstance vkCreateInstance;
    PFN_vkEnumerateInstanceLayerProperties vkEnumerateInstanceLayerProperties;
    QV_VK_INSTANCE_FUNCTIONS(QV_DECLARE)
    QV_VK_DEVICE_FUNCTIONS(QV_DECLARE)
};
#undef QV_DECLARE

// Not cleared by vk_cleanup or vk_deinit, so a later set-up finds the loader's entry points still
// there; the instance and device pointers are then loaded again for the new handles.
vk_api g;
// Handle of the opened libvulkan. It stays open once loaded, because the pointers in g lead into
// it.
void* s_vulkan_lib;

// ------------------------------------------------------------------ state

struct buffer {
    // A buffer with an allocation of its own, mapped from buf_new until buf_free. All zeros means
    // there is none, and buf_free accepts that state.
    VkBuffer buf;
    VkDeviceMemory mem;
    // The mapped memory. It is host-coherent, so a memcpy into it needs no flush before the next
    // submit, and a read back needs no invalidate.
    void* map;
    // The size asked for. The Vulkan buffer may be larger: a request of 0 bytes makes one of 4.
    VkDeviceSize size;
};

// A sampled image with its memory and view. In the cache, id and version tell which texels it
// holds; the white and flat textures leave both at zero. A null view means the slot is empty.
struct texture {
    VkImage image;
    VkDeviceMemory mem;
    VkImageView view;
    // Id of the caller's texture. Cached ids are above zero, so an entry whose id was never filled
    // in cannot match one.
    int32_t id;
    int32_t version;
};

// The GPU copy of one mesh. Its slot is the mesh id itself, so only the version has to be compared
// to know whether the copy is current.
struct mesh_entry {
    buffer vb, ib;
    int32_t index_count;
    // The caller's version at the time of the copy; a different one makes gpu_mesh build both
    // buffers again.
    int32_t version;
};

// A block shader's pipelines: opaque, and blending without depth writes for translucent
// draws, as the software renderer draws them.
struct shader_entry {
    // Both are made together by gpu_shader or neither is kept, so a non-null opaque also vouches
    // for blend.
    VkPipeline opaque, blend;
    int32_t shader_id;
};

// A mesh id must be below MESH_SLOTS, while texture and shader ids may be larger and then share
// slots. SHADER_SLOTS must stay a power of two, because gpu_shader masks the id with SHADER_SLOTS
// - 1.
enum { MESH_SLOTS = 256, TEX_SLOTS = 128, SHADER_SLOTS = 64 };

// Fragment variants of the built-in pipelines (the shader's k_mode): no texture sampled, the
// albedo only, albedo and normal map.
enum { PLAIN = 0, TEXTURED = 1, FULL = 2 };

// Everything made from the instance and the device. Zero means "not made" for each handle, which
// lets vk_cleanup run after a set-up that stopped half way, and lets a memset bring the renderer
// back to its start.
struct vk_state {
    // tried stops a second set-up attempt, whether the first worked or not; ok is what ensure
    // returns from then on. wait_fence can turn ok off later.
    uint8_t tried, ok;
    uint8_t lost;  // a fence timed out and the device never became idle
    // The last failure, written by fail and fail_text. A later failure overwrites it, and a
    // successful call does not clear it.
    char error[256];
    char device_name[160];
    VkInstance instance;
    VkPhysicalDevice gpu;
    // Read once for the chosen device; memory_type searches it for each buffer and image.
    VkPhysicalDeviceMemoryProperties mem_props;
    uint32_t family;
    VkDevice device;
    VkQueue queue;
    VkCommandPool pool;
    VkCommandBuffer cmd;
    VkFence fence;
    // The first supported entry of setup's list. The render pass, and so the pipelines, are made
    // with it, and target gives the depth image the same format.
    VkFormat depth_format;
    VkRenderPass pass;
    VkPipelineLayout layout;
    // Built-in pipelines by fragment variant (enum above): the full one made by set-up, the
    // lighter ones at their first draw; a variant that cannot be made draws with the full one
    // (tried once: its flag is set).
    VkPipeline opaque[3], blend[3];
    // Indexed by blend first and then by variant, so the opaque and the blending pipeline of one
    // variant are each tried on their own.
    uint8_t variant_tried[2][3];
    // Kept after set-up because builtin_pipeline needs them to make the lighter variants later.
    VkShaderModule builtin_vert, builtin_frag;
    buffer frame_ubo;
    // Made from the same description as layout: one descriptor set layout and 128 bytes of push
    // constants. What the bytes mean differs, as draw_frame fills them in another order for block
    // shaders.
    VkPipelineLayout block_layout;
    VkShaderModule block_vert;
    // Set when both the layout and the vertex stage for block shaders could be made. Without it
    // built-in draws still work, and a frame with a block shader fails.
    uint8_t block_support;
    shader_entry shaders[SHADER_SLOTS];
    VkDescriptorSetLayout set_layout;
    VkDescriptorPool desc_pool;
    // Starts at 64 and doubles. Zero after a failed creation, so the next frame tries again.
    int32_t desc_cap;  // sets the pool holds
    VkSampler sampler;
    texture textures[TEX_SLOTS];
    texture white, flat;
    // Size of the current target, set last by target once all its parts exist; zero when there is
    // none.
    int32_t width, height;
    VkImage color, depth;
    VkDeviceMemory color_mem, depth_mem;
    VkImageView color_view, depth_view;
    VkFramebuffer framebuffer;
    // Host-visible copy of the colour image, four bytes a pixel, rows without padding.
    buffer readback;
    mesh_entry meshes[MESH_SLOTS];
};

// The one renderer state, shared by all functions here without a lock, so calls have to come from
// one thread at a time.
vk_state s;

// The compiler library and its entry points. It is kept apart from vk_state, so vk_compile can
// turn GLSL into SPIR-V with no instance or device, and vk_cleanup leaves it loaded.
struct vk_shaderc {
    void* lib;
    shaderc_compiler_t compiler;
    // Set by the first load whatever its outcome, so a machine without the library is not searched
    // again for each shader. shaderc_unload clears it.
    uint8_t tried;
    // The types are taken from the header's declarations without calling them, so the program has
    // no link-time need for shaderc.
    decltype(&shaderc_compiler_initialize) compiler_initialize;
    decltype(&shaderc_compiler_release) compiler_release;
    decltype(&shaderc_result_release) result_release;
    decltype(&shaderc_compile_into_spv) compile_into_spv;
    decltype(&shaderc_result_get_compilation_status) result_get_compilation_status;
    decltype(&shaderc_result_get_length) result_get_length;
    decltype(&shaderc_result_get_bytes) result_get_bytes;
    decltype(&shaderc_result_get_error_message) result_get_error_message;
};

// compiler is the field that tells whether the rest can be used: it is set only when the entry
// points needed for compiling were found.
vk_shaderc sc;

// The built-in stages and the block-shader vertex stage, compiled from ../shaders.
const uint32_t k_builtin_vert[] = {
#include "../shaders/builtin.vert.inc"
};
// Serves all three fragment variants: builtin_pipeline picks a lighter one through a
// specialization constant rather than through another module.
const uint32_t k_builtin_frag[] = {
#include "../shaders/builtin.frag.inc"
};
// The vertex stage paired with a block shader that is a fragment shader. A block shader that is a
// vertex shader takes its place.
const uint32_t k_block_vert[] = {
#include "../shaders/block.vert.inc"
};

#include "../shaders/block_frames.inc"

// Fragment half for a block shader that replaces the vertex stage. gpu_shader sends it through
// vk_compile, which puts the common head and main around it; it returns the base colour times the
// light and leaves the texture aside.
const char* const k_default_frag =
    "vec3 qv_shade(vec3 P, vec3 N, vec3 L, vec2 UV, vec3 base, vec3 tex, float light, float "
    "time) { return base * light; }\n";

// The frame uniform: fog colour and start, fog end, ambient, two zeros, view x projection
// (block shaders), and the light direction with the time.
const VkDeviceSize k_frame_ubo_size = 112;

// Returns false so that a caller can report and leave in one statement. It takes the raw VkResult,
// which is printed as its number.
bool fail(const char* what, VkResult r) {
    std::snprintf(s.error, sizeof s.error, "%s (VkResult %d)", what, (int)r);
    return false;
}

// Prints through "%s", so a percent sign in a compiler message is copied as text and not read as a
// format. Longer texts are cut to the 256 bytes of s.error.
bool fail_text(const char* text) {
    std::snprintf(s.error, sizeof s.error, "%s", text);
    return false;
}

// ------------------------------------------------------------- shaderc

bool shaderc_load() {
    // Both outcomes are remembered: after a failed first try this returns false at once.
    if (sc.tried) return sc.compiler != nullptr;
    sc.tried = 1;
    const char* names[4] = {"libshaderc_shared.so.1", "libshaderc.so.1", "libshaderc_shared.so",
                            "libshaderc.so"};
    // Never unmapped: glslang keeps process-wide state (and threads' pools) past a close.
    const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    // The first name that opens wins. RTLD_NOW makes a library with unresolved symbols fail here,
    // so the loop moves on to the next name instead of failing at a later call.
    for (const char* n : names)
        if ((sc.lib = dlopen(n, flags))) break;
    // Debian's libshaderc.so.1 cannot be opened alone (it expects the program to supply
    // glslang); the carrier built beside the libraries brings those pieces with it.
    char carrier[1024];
    // Reached when none of the four names opened; the carrier's path goes into the local buffer
    // and is opened with the same flags.
    if (!sc.lib && qv_api_find_library("quovix-shaderc", carrier, sizeof carrier))
        sc.lib = dlopen(carrier, flags);
    // tried is already set, so this answer stands until shaderc_unload.
    if (!sc.lib) return false;
// Looks a symbol up under its full name and casts it to the field's own type; a missing symbol
// leaves the field null, which the test below catches.
#define QV_SC(field, name) sc.field = (decltype(sc.field))dlsym(sc.lib, #name)
    QV_SC(compiler_initialize, shaderc_compiler_initialize);
    QV_SC(compiler_release, shaderc_compiler_release);
    QV_SC(result_release, shaderc_result_release);
    QV_SC(compile_into_spv, shaderc_compile_into_spv);
    QV_SC(result_get_compilation_status, shaderc_result_get_compilation_status);
    QV_SC(result_get_length, shaderc_result_get_length);
    QV_SC(result_get_bytes, shaderc_result_get_bytes);
    QV_SC(result_get_error_message, shaderc_result_get_error_message);
#undef QV_SC
    // compiler_release is left out of the test because compiling does not need it; shaderc_unload
    // checks it before the call.
    if (sc.compiler_initialize && sc.compile_into_spv && sc.result_get_compilation_status &&
        sc.result_get_length && sc.result_get_bytes && sc.result_get_error_message &&
        sc.result_release)
        sc.compiler = sc.compiler_initialize();
    // Null both when an entry point was missing and when the compiler could not be made. In either
    // case sc.lib stays set and shaderc_unload closes it.
    return sc.compiler != nullptr;
}

// The compiler goes before the library whose code releases it. Clearing sc also clears tried, so
// the next shaderc_load searches afresh.
void shaderc_unload() {
    if (sc.compiler && sc.compiler_release) sc.compiler_release(sc.compiler);
    if (sc.lib) dlclose(sc.lib);
    std::memset(&sc, 0, sizeof sc);
}

// GLSL text to SPIR-V (malloc'd); msg receives the failure.
bool spirv_stage(const char* text, bool fragment, void** out, size_t* size, char* msg,
                 size_t msg_size) {
    *out = nullptr;
    *size = 0;
    // An empty message on success; a size of zero means there is no room even for the terminator.
    if (msg_size) msg[0] = 0;
    // The first compile pays for loading the library; later ones get the remembered answer.
    if (!shaderc_load()) {
        std::snprintf(msg, msg_size,
                      "sem a libshaderc: shaders feitos com blocos não rodam no Vulkan");
        return false;
    }
    // The text is one zero-terminated string with main as the entry point. The file names serve
    // for the compiler's messages and are not opened; the null options leave the defaults.
    shaderc_compilation_result_t r =
        sc.compile_into_spv(sc.compiler, text, std::strlen(text),
                            fragment ? shaderc_glsl_fragment_shader : shaderc_glsl_vertex_shader,
                            fragment ? "shader.frag" : "shader.vert", "main", nullptr);
    // No result object at all, so there is neither a message to read nor anything to release.
    if (!r) {
        std::snprintf(msg, msg_size, "shaderc: %.200s", "falhou");
        return false;
    }
    // A result object exists even when the GLSL is wrong, so its status has to be read before its
    // bytes.
    if (sc.result_get_compilation_status(r) != shaderc_compilation_status_success) {
        // The message belongs to the result, so it is copied before the release. The 200-character
        // limit leaves room for the prefix in the 256-byte buffer gpu_shader passes.
        std::snprintf(msg, msg_size, "shaderc: %.200s", sc.result_get_error_message(r));
        sc.result_release(r);
        return false;
    }
    // A length in bytes, as module_of expects, not in 32-bit words.
    size_t n = sc.result_get_length(r);
    // malloc(0) may return null, which would look like a lack of memory, so an empty result still
    // asks for 4 bytes.
    void* p = std::malloc(n ? n : 4);
    if (!p) {
        sc.result_release(r);
        std::snprintf(msg, msg_size, "sem memória");
        return false;
    }
    // The bytes live inside the result, so they are copied out before it is released; the caller
    // gets memory it can give to free.
    std::memcpy(p, sc.result_get_bytes(r), n);
    sc.result_release(r);
    *out = p;
    *size = n;
    // From here the block belongs to the caller, who frees it: gpu_shader does so right after
    // making the shader module.
    return true;
}

// Wraps a block shader's GLSL between the head and main of its stage and compiles the whole. It
// touches neither s nor the device, so it can be called before or without a working Vulkan. On
// failure out_data stays null and err holds the reason; on success the caller frees out_data.
bool vk_compile(const char* glsl, int32_t is_vertex, void** out_data, size_t* out_size, char* err,
                size_t err_size) {
    *out_data = nullptr;
    *out_size = 0;
    // The shader's text must sit between the two: the head comes before it and the main that ends
    // the program comes after. A null text counts as empty.
    const char* parts[3] = {is_vertex ? k_vert_head : k_frag_head, glsl ? glsl : "",
                            is_vertex ? k_vert_main : k_frag_main};
    // The extra byte is for the terminator snprintf writes, so the joined text is not cut.
    size_t n = std::strlen(parts[0]) + std::strlen(parts[1]) + std::strlen(parts[2]) + 1;
    char* text = (char*)std::malloc(n);
    if (!text) {
        std::snprintf(err, err_size, "sem memória");
        return false;
    }
    std::snprintf(text, n, "%s%s%s", parts[0], parts[1], parts[2]);
    // is_vertex is turned round here, as spirv_stage asks whether the stage is a fragment one.
    bool ok = spirv_stage(text, !is_vertex, out_data, out_size, err, err_size);
    std::free(text);
    return ok;
}

// --------------------------------------------------------------- memory

int32_t memory_type(uint32_t allowed, VkMemoryPropertyFlags want) {
    // allowed has one bit per memory type, as Vulkan reports it for a resource. The first type
    // that is both allowed and has all of the wanted flags is taken. With allowed 0b110 and type 1
    // lacking a flag that type 2 has, the result is 2. A want of 0 accepts the first allowed type.
    for (uint32_t i = 0; i < s.mem_props.memoryTypeCount; ++i)
        if ((allowed & (1u << i)) && (s.mem_props.memoryTypes[i].propertyFlags & want) == want)
            return (int32_t)i;
    // No match; callers test for a negative value before they use it as an index.
    return -1;
}

// Releases whatever part of a buffer exists, so it serves both for normal release and for the
// half-made buffers in buf_new. The device must be done with the buffer. Clearing the struct makes
// a second call harmless.
void buf_free(buffer* b) {
    if (b->map) g.vkUnmapMemory(s.device, b->mem);
    if (b->mem) g.vkFreeMemory(s.device, b->mem, nullptr);
    if (b->buf) g.vkDestroyBuffer(s.device, b->buf, nullptr);
    std::memset(b, 0, sizeof *b);
}

// Makes a buffer, gives it memory the CPU can write, and leaves it mapped. The struct is
// overwritten first, so a buffer it already holds must have been freed by the caller. On failure
// the parts made so far are released, the struct is zero and s.error is set.
bool buf_new(buffer* b, VkDeviceSize size, VkBufferUsageFlags usage) {
    std::memset(b, 0, sizeof *b);
    // Vulkan does not allow a buffer of size 0, so an empty mesh still gets 4 bytes and draws with
    // an index count of 0.
    VkBufferCreateInfo bi = {.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                             .size = size ? size : 4,
                             .usage = usage,
                             .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
    VkResult r = g.vkCreateBuffer(s.device, &bi, nullptr, &b->buf);
    if (r != VK_SUCCESS) return fail("vkCreateBuffer", r);
    VkMemoryRequirements req;
    g.vkGetBufferMemoryRequirements(s.device, b->buf, &req);
    // Coherent as well as visible: nothing here flushes or invalidates mapped ranges, so other
    // memory could show stale bytes.
    int32_t type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                       VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (type < 0) {
        buf_free(b);
        return fail_text("sem memória visível pela CPU");
    }
    // req.size is used rather than the requested size, since the driver may need more for
    // alignment.
    VkMemoryAllocateInfo ai = {.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                               .allocationSize = req.size,
                               .memoryTypeIndex = (uint32_t)type};
    if ((r = g.vkAllocateMemory(s.device, &ai, nullptr, &b->mem)) != VK_SUCCESS) {
        buf_free(b);
        return fail("vkAllocateMemory", r);
    }
    if ((r = g.vkBindBufferMemory(s.device, b->buf, b->mem, 0)) != VK_SUCCESS) {
        buf_free(b);
        return fail("vkBindBufferMemory", r);
    }
    if ((r = g.vkMapMemory(s.device, b->mem, 0, VK_WHOLE_SIZE, 0, &b->map)) != VK_SUCCESS) {
        // The handle is cleared before buf_free so that it does not unmap memory that was not
        // mapped.
        b->map = nullptr;
        buf_free(b);
        return fail("vkMapMemory", r);
    }
    b->size = size;
    return true;
}

// Makes a 2D image with one mip level, its own memory and a view. On failure it leaves what it has
// made in the three outputs, and the caller releases them with image_free or tex_free; for that
// the outputs must be null on entry.
bool image_new(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect, uint32_t w,
               uint32_t h, bool device_local_only, VkImage* image, VkDeviceMemory* mem,
               VkImageView* view) {
    VkImageCreateInfo ii = {.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
                            .imageType = VK_IMAGE_TYPE_2D,
                            .format = format,
                            .extent = {w, h, 1},
                            .mipLevels = 1,
                            .arrayLayers = 1,
                            .samples = VK_SAMPLE_COUNT_1_BIT,
                            .tiling = VK_IMAGE_TILING_OPTIMAL,
                            .usage = usage,
                            .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
                            .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED};
    VkResult r = g.vkCreateImage(s.device, &ii, nullptr, image);
    if (r != VK_SUCCESS) return fail("vkCreateImage", r);
    VkMemoryRequirements req;
    g.vkGetImageMemoryRequirements(s.device, *image, &req);
    // Device-local memory is asked for first. Unless device_local_only is set, any type the image
    // allows will do instead; the render targets take that second chance and textures do not.
    int32_t type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0 && !device_local_only) type = memory_type(req.memoryTypeBits, 0);
    if (type < 0) return fail_text("sem memória para a imagem");
    VkMemoryAllocateInfo ai = {.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                               .allocationSize = req.size,
                               .memoryTypeIndex = (uint32_t)type};
    if ((r = g.vkAllocateMemory(s.device, &ai, nullptr, mem)) != VK_SUCCESS)
        return fail("vkAllocateMemory (imagem)", r);
    if ((r = g.vkBindImageMemory(s.device, *image, *mem, 0)) != VK_SUCCESS)
        return fail("vkBindImageMemory", r);
    // The view covers the one mip level and the one layer the image has. The aspect is colour or
    // depth as the caller says, and has to suit the format.
    VkImageViewCreateInfo vi = {.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
                                .image = *image,
                                .viewType = VK_IMAGE_VIEW_TYPE_2D,
                                .format = format,
                                .subresourceRange = {aspect, 0, 1, 0, 1}};
    if ((r = g.vkCreateImageView(s.device, &vi, nullptr, view)) != VK_SUCCESS)
        return fail("vkCreateImageView", r);
    return true;
}

// The view goes before the image it was made from. Null parts are skipped and all three handles
// end null, so it can follow a failed image_new or be called twice.
void image_free(VkImage* image, VkDeviceMemory* mem, VkImageView* view) {
    if (*view) g.vkDestroyImageView(s.device, *view, nullptr);
    if (*image) g.vkDestroyImage(s.device, *image, nullptr);
    if (*mem) g.vkFreeMemory(s.device, *mem, nullptr);
    *view = VK_NULL_HANDLE;
    *image = VK_NULL_HANDLE;
    *mem = VK_NULL_HANDLE;
}

// Clears id and version too, so the slot no longer claims to hold the old texels.
void tex_free(texture* t) {
    image_free(&t->image, &t->mem, &t->view);
    std::memset(t, 0, sizeof *t);
}

// How long a fence is waited for, and whether idling the device is taken as failed: a test
// seam (qv_vk_test_wait_limits), since no driver here can be made to hang.
uint64_t s_fence_limit_ns = 5000000000ull;
// While true, a fence time-out goes straight to the lost state without asking the device to become
// idle.
bool s_idle_fails;

// Waits for the shared fence. A time-out leaves the device's work unfinished: wait for the
// device to be idle, and when even that fails, mark the renderer failed so nothing the
// device may still use is ever freed or rewritten.
bool wait_fence() {
    // One fence serves both texture uploads and frames. That works because each submit is followed
    // by this wait before anything else uses the fence.
    VkResult r = g.vkWaitForFences(s.device, 1, &s.fence, VK_TRUE, s_fence_limit_ns);
    if (r == VK_SUCCESS) return true;
    fail("vkWaitForFences", r);
    // When the device does become idle, the work has ended and the renderer stays usable, though
    // this call still reports failure. In the lost state s.ok makes ensure refuse later frames,
    // and s.lost keeps tex_create and vk_deinit from freeing what the device may still use.
    if (s_idle_fails || g.vkDeviceWaitIdle(s.device) != VK_SUCCESS) s.ok = 0, s.lost = 1;
    return false;
}

// Uploads RGBA texels through a staging buffer and waits until the copy is done, so the texture
// can be sampled on return. The struct is overwritten at the start without freeing it, which is
// why gpu_tex retires a slot's old contents first. On an ordinary failure the texture ends empty.
bool tex_create(texture* t, int32_t w, int32_t h, const uint8_t* rgba) {
    std::memset(t, 0, sizeof *t);
    if (!image_new(VK_FORMAT_R8G8B8A8_UNORM,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                   VK_IMAGE_ASPECT_COLOR_BIT, (uint32_t)w, (uint32_t)h, true, &t->image, &t->mem,
                   &t->view)) {
        tex_free(t);
        return false;
    }
    buffer staging;
    // Widened to size_t before the multiplication, so large sizes do not overflow an int. A 256 by
    // 256 texture takes 262144 bytes.
    size_t bytes = (size_t)w * h * 4;
    if (!buf_new(&staging, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
        tex_free(t);
        return false;
    }
    std::memcpy(staging.map, rgba, bytes);
    // A command buffer for this upload alone, taken from the shared pool; s.cmd is left for the
    // frame.
    VkCommandBufferAllocateInfo ai = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                      .commandPool = s.pool,
                                      .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                      .commandBufferCount = 1};
    VkCommandBuffer cb;
    bool ok = false;
    if (g.vkAllocateCommandBuffers(s.device, &ai, &cb) == VK_SUCCESS) {
        VkCommandBufferBeginInfo bi = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                       .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
        g.vkBeginCommandBuffer(cb, &bi);
        // A new image has no defined layout. Coming from UNDEFINED drops its contents, which costs
        // nothing as the copy writes every texel.
        VkImageMemoryBarrier b = {.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                                  .srcAccessMask = 0,
                                  .dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
                                  .oldLayout = VK_IMAGE_LAYOUT_UNDEFINED,
                                  .newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                  .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                  .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                  .image = t->image,
                                  .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
        // Nothing earlier touches the image, so the first barrier has no earlier work to wait for;
        // it only has to put the layout change before the copy.
        g.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                               VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
        // Row length and image height are left at 0, which tells Vulkan that the staging rows are
        // tightly packed, as the memcpy above laid them out.
        VkBufferImageCopy copy = {.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                  .imageExtent = {(uint32_t)w, (uint32_t)h, 1}};
        g.vkCmdCopyBufferToImage(cb, staging.buf, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                                 &copy);
        // The same barrier struct is used again for the second step: the copy's writes become
        // visible to fragment shaders, and the image goes to the layout that write_set names in
        // the descriptors.
        b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        g.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                               VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                               &b);
        VkSubmitInfo si = {.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                           .commandBufferCount = 1,
                           .pCommandBuffers = &cb};
        // The order of the chain matters: the fence must be unsignalled before the submit, and the
        // wait makes sense only after a submit. The first step that fails skips the rest.
        ok = g.vkEndCommandBuffer(cb) == VK_SUCCESS &&
             g.vkResetFences(s.device, 1, &s.fence) == VK_SUCCESS &&
             g.vkQueueSubmit(s.queue, 1, &si, s.fence) == VK_SUCCESS && wait_fence();
        if (s.lost) return false;  // the device may still read both: keep them
        g.vkFreeCommandBuffers(s.device, s.pool, 1, &cb);
    }
    // The fence has signalled, the device is idle, or nothing was submitted, so the staging memory
    // can go.
    buf_free(&staging);
    if (!ok) tex_free(t);
    return ok;
}

// Textures pushed out of their slots during a frame. Draws already prepared may refer to them
// through their descriptor sets, so draw_frame frees them after its fence wait.
texture* s_retired;
int32_t s_retired_count, s_retired_cap;

// Moves a texture to the list and empties its slot, so just one place owns the handles. On a lack
// of memory it returns false and the slot keeps its texture.
bool retire(texture* t) {
    if (s_retired_count == s_retired_cap) {
        int32_t cap = s_retired_cap ? s_retired_cap * 2 : 16;
        // The result goes to a local first: if realloc fails, the old list is still there and
        // still owned. The capacity runs 16, 32, 64 and on.
        void* p = std::realloc(s_retired, (size_t)cap * sizeof(texture));
        if (!p) return false;
        s_retired = (texture*)p;
        s_retired_cap = cap;
    }
    s_retired[s_retired_count++] = *t;
    std::memset(t, 0, sizeof *t);
    return true;
}

// The list's memory is kept for later frames. Call it only when the device has finished with the
// entries: after the frame's fence, or after the idle wait in vk_cleanup.
void free_retired() {
    for (int32_t i = 0; i < s_retired_count; ++i) tex_free(&s_retired[i]);
    s_retired_count = 0;
}

// Any id has a slot (id modulo the cache size); the entry's id says whose texels it holds,
// so ids past the cache size are drawn with their own texels rather than white.
const texture* gpu_tex(const qv_3d_texture* t, const texture* fallback) {
    // A missing or empty texture gives the fallback, which may itself be null when the white
    // texture could not be made; draw_frame checks for that.
    if (!t || !t->rgba || t->width <= 0 || t->height <= 0 || t->id <= 0) return fallback;
    // With 128 slots, ids 2 and 130 share slot 2 and push each other out. The returned pointer is
    // the slot itself, so it holds good only until a later call reuses that slot; draw_frame
    // writes the descriptor set before it moves to the next draw.
    texture* e = &s.textures[t->id % TEX_SLOTS];
    if (e->view && e->id == t->id && e->version == t->version) return e;
    // An earlier draw of this frame may already refer to what the slot holds: it is freed
    // once the frame's fence has signalled.
    if (e->view && !retire(e)) return fallback;
    // A failed upload leaves the slot without a matching id, so the next use of this texture tries
    // again.
    if (!tex_create(e, t->width, t->height, t->rgba)) return fallback;
    e->id = t->id;
    e->version = t->version;
    return e;
}

mesh_entry* gpu_mesh(const qv_3d_mesh* m) {
    // Unlike texture ids, mesh ids are not wrapped: 1 to 255 are accepted, and the frame fails for
    // others.
    if (m->id < 1 || m->id >= MESH_SLOTS) return nullptr;
    mesh_entry* e = &s.meshes[m->id];
    if (e->vb.buf && e->version == m->version) return e;
    // Meshes have no retired list, so the device is idled before the old buffers are freed.
    if (e->vb.buf || e->ib.buf) g.vkDeviceWaitIdle(s.device);
    buf_free(&e->vb);
    buf_free(&e->ib);
    // 32 bytes a vertex and 4 an index; both must agree with the vertex layout in make_pipeline
    // and the UINT32 index type in draw_frame. If the second buffer fails, the first is freed too,
    // and the slot is left empty.
    if (!buf_new(&e->vb, (VkDeviceSize)m->vert_count * 32, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
        !buf_new(&e->ib, (VkDeviceSize)m->index_count * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) {
        buf_free(&e->vb);
        buf_free(&e->ib);
        return nullptr;
    }
    // Written straight into mapped coherent memory, so meshes need no staging buffer and no upload
    // submit; the next submit sees the data.
    std::memcpy(e->vb.map, m->verts, (size_t)m->vert_count * 32);
    std::memcpy(e->ib.map, m->indices, (size_t)m->index_count * 4);
    e->index_count = m->index_count;
    e->version = m->version;
    return e;
}

// ------------------------------------------------------------ pipelines

VkShaderModule module_of(const void* code, size_t size, VkResult* r) {
    // size counts bytes and must be a multiple of 4, as SPIR-V is made of 32-bit words. Vulkan
    // takes the code in during the call, so the caller may free it afterwards.
    VkShaderModuleCreateInfo mi = {.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
                                   .codeSize = size,
                                   .pCode = (const uint32_t*)code};
    VkShaderModule m = VK_NULL_HANDLE;
    *r = g.vkCreateShaderModule(s.device, &mi, nullptr, &m);
    // The VkResult goes back through r, so the caller can put the reason in its own message.
    return *r == VK_SUCCESS ? m : VK_NULL_HANDLE;
}

// Builds a pipeline for s.pass, for built-in and block shaders alike. blend changes two things:
// colours are mixed by alpha, and depth is tested but not written. The render pass and the layout
// have to exist first; the modules are needed only during the call.
VkResult make_pipeline(VkShaderModule vert, VkShaderModule frag, VkPipelineLayout layout,
                       bool blend, VkPipeline* out,
                       const VkSpecializationInfo* frag_spec = nullptr) {
    VkPipelineShaderStageCreateInfo stages[2] = {
        {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
         .stage = VK_SHADER_STAGE_VERTEX_BIT,
         .module = vert,
         .pName = "main"},
        {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
         .stage = VK_SHADER_STAGE_FRAGMENT_BIT,
         .module = frag,
         .pName = "main",
         .pSpecializationInfo = frag_spec}};
    // One vertex is 32 bytes: three floats at 0, three at 12 and two at 24, which ends at 24 + 8 =
    // 32. gpu_mesh copies vertices with the same size, so a change here has to be made there too.
    VkVertexInputBindingDescription binding = {0, 32, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attrs[3] = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                                                  {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
                                                  {2, 0, VK_FORMAT_R32G32_SFLOAT, 24}};
    VkPipelineVertexInputStateCreateInfo vin = {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
        .vertexBindingDescriptionCount = 1,
        .pVertexBindingDescriptions = &binding,
        .vertexAttributeDescriptionCount = 3,
        .pVertexAttributeDescriptions = attrs};
    VkPipelineInputAssemblyStateCreateInfo ia = {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
        .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST};
    // Only the counts are given, as both rectangles are dynamic state. This way the pipelines
    // outlive a change of the frame's size; draw_frame has to set both before the first draw.
    VkPipelineViewportStateCreateInfo vp = {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO,
        .viewportCount = 1,
        .scissorCount = 1};
    // Nothing is culled, so both sides of a triangle are drawn and the winding does not decide
    // what is visible.
    VkPipelineRasterizationStateCreateInfo rs = {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
        .polygonMode = VK_POLYGON_MODE_FILL,
        .cullMode = VK_CULL_MODE_NONE,
        .frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE,
        .lineWidth = 1.0f};
    VkPipelineMultisampleStateCreateInfo ms = {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
        .rasterizationSamples = VK_SAMPLE_COUNT_1_BIT};
    // LESS means that at equal depth the earlier draw stays. Blending draws do not write depth, so
    // they do not hide each other, and the order of the draws decides how they mix.
    VkPipelineDepthStencilStateCreateInfo ds = {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO,
        .depthTestEnable = VK_TRUE,
        .depthWriteEnable = blend ? VK_FALSE : VK_TRUE,
        .depthCompareOp = VK_COMPARE_OP_LESS};
    // Colour is source times alpha plus target times one minus alpha: 1.0 at alpha 0.25 over 0.2
    // gives 0.25 + 0.15 = 0.4. The alpha factors zero and one keep the alpha already in the image.
    VkPipelineColorBlendAttachmentState att = {
        .blendEnable = blend ? VK_TRUE : VK_FALSE,
        .srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA,
        .dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        .colorBlendOp = VK_BLEND_OP_ADD,
        .srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO,
        .dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE,
        .alphaBlendOp = VK_BLEND_OP_ADD,
        .colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                          VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT};
    VkPipelineColorBlendStateCreateInfo cb = {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
        .attachmentCount = 1,
        .pAttachments = &att};
    VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dy = {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO,
        .dynamicStateCount = 2,
        .pDynamicStates = dyn};
    VkGraphicsPipelineCreateInfo pi = {.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                       .stageCount = 2,
                                       .pStages = stages,
                                       .pVertexInputState = &vin,
                                       .pInputAssemblyState = &ia,
                                       .pViewportState = &vp,
                                       .pRasterizationState = &rs,
                                       .pMultisampleState = &ms,
                                       .pDepthStencilState = &ds,
                                       .pColorBlendState = &cb,
                                       .pDynamicState = &dy,
                                       .layout = layout,
                                       .renderPass = s.pass};
    return g.vkCreateGraphicsPipelines(s.device, VK_NULL_HANDLE, 1, &pi, nullptr, out);
}

// The built-in pipeline of a variant, made at its first use; the full one when it cannot be.
VkPipeline builtin_pipeline(int32_t mode, bool blend) {
    // Each variant has one slot per blend mode, and a filled slot is returned without further
    // work.
    VkPipeline* slot = blend ? &s.blend[mode] : &s.opaque[mode];
    if (*slot) return *slot;
    uint8_t* tried = &s.variant_tried[blend][mode];
    if (mode != FULL && !*tried && s.builtin_vert && s.builtin_frag) {
        *tried = 1;
        // Constant 0 of the fragment stage takes the four bytes of mode. The full pipeline is made
        // without this and so runs with the value the shader itself declares.
        VkSpecializationMapEntry entry = {0, 0, sizeof(int32_t)};
        VkSpecializationInfo spec = {1, &entry, sizeof mode, &mode};
        if (make_pipeline(s.builtin_vert, s.builtin_frag, s.layout, blend, slot, &spec) !=
            VK_SUCCESS)
            *slot = VK_NULL_HANDLE;
    }
    // Empty when the variant could not be made now or earlier. The full pipeline of the same blend
    // mode then steps in; setup does not succeed without it.
    if (*slot) return *slot;
    return blend ? s.blend[FULL] : s.opaque[FULL];
}

// Block-shader pipelines pushed out of their slots, kept until the frame that may use them is
// done; the counterpart of s_retired for shaders.
shader_entry* s_old_pipes;
int32_t s_old_count, s_old_cap;

// Copies the entry and leaves the slot as it is, unlike retire. gpu_shader clears the slot after
// this succeeds, or the two handles would have two owners.
bool retire_pipelines(const shader_entry* e) {
    if (s_old_count == s_old_cap) {
        int32_t cap = s_old_cap ? s_old_cap * 2 : 8;
        void* p = std::realloc(s_old_pipes, (size_t)cap * sizeof(shader_entry));
        if (!p) return false;
        s_old_pipes = (shader_entry*)p;
        s_old_cap = cap;
    }
    s_old_pipes[s_old_count++] = *e;
    return true;
}

// Follows the same rule as free_retired: the device must have finished with the pipelines. The
// list's memory stays for later.
void free_retired_pipelines() {
    for (int32_t i = 0; i < s_old_count; ++i) {
        if (s_old_pipes[i].opaque) g.vkDestroyPipeline(s.device, s_old_pipes[i].opaque, nullptr);
        if (s_old_pipes[i].blend) g.vkDestroyPipeline(s.device, s_old_pipes[i].blend, nullptr);
    }
    s_old_count = 0;
}

// The pipelines of a block shader, in the slot of its id, built when the slot holds
// another shader's.
const shader_entry* gpu_shader(const qv_3d_shader* sh) {
    // Ids that differ by a multiple of 64 share a slot: 1 and 65 both use slot 1. The shader_id
    // test tells them apart.
    shader_entry* e = &s.shaders[sh->id & (SHADER_SLOTS - 1)];
    // Only the id is compared, so the pipelines are kept as long as the id stays the same. Testing
    // opaque first keeps an empty slot from matching a shader whose id is 0.
    if (e->opaque && e->shader_id == sh->id) return e;
    const void* code = nullptr;
    size_t size = 0;
    // Ready-made SPIR-V marked "vulkan" is preferred over compiling. At most four entries are
    // looked at, those under one word are skipped, and the last match wins.
    for (int32_t i = 0; i < sh->bin_count && i < 4; ++i)
        if (std::strcmp(sh->bins[i].renderer, "vulkan") == 0 && sh->bins[i].data &&
            sh->bins[i].size >= 4)
            code = sh->bins[i].data, size = sh->bins[i].size;
    void* compiled = nullptr;
    char msg[256];
    // This path needs shaderc at run time; a shader that brings its own binary as a fragment stage
    // does not.
    if (!code) {
        if (!vk_compile(sh->glsl, sh->is_vertex, &compiled, &size, msg, sizeof msg)) {
            fail_text(msg);
            return nullptr;
        }
        code = compiled;
    }
    VkResult r;
    VkShaderModule own = module_of(code, size, &r);
    // Null when the code came from the shader's own binary, and free accepts that. The binary
    // itself stays with the shader.
    std::free(compiled);
    if (!own) {
        std::snprintf(s.error, sizeof s.error, "binário do shader recusado (%d)", (int)r);
        return nullptr;
    }
    // own is the block shader's module and extra the default fragment stage, when one is made.
    // These two are destroyed below, while s.block_vert is shared and stays.
    VkShaderModule vert = own, frag = own, extra = VK_NULL_HANDLE;
    if (sh->is_vertex) {
        void* fcode = nullptr;
        size_t fsize = 0;
        if (!vk_compile(k_default_frag, 0, &fcode, &fsize, msg, sizeof msg)) {
            g.vkDestroyShaderModule(s.device, own, nullptr);
            fail_text(msg);
            return nullptr;
        }
        // One module under two names: frag goes into the pipelines, and extra marks it for release
        // afterwards.
        extra = frag = module_of(fcode, fsize, &r);
        std::free(fcode);
        if (!frag) {
            g.vkDestroyShaderModule(s.device, own, nullptr);
            std::snprintf(s.error, sizeof s.error, "binário do fragmento padrão recusado (%d)",
                          (int)r);
            return nullptr;
        }
    } else {
        vert = s.block_vert;
    }
    // An earlier draw of this frame may use the pipelines the slot holds: they go once the
    // frame's fence has signalled.
    if (e->opaque && !retire_pipelines(e)) {
        g.vkDestroyShaderModule(s.device, own, nullptr);
        if (extra) g.vkDestroyShaderModule(s.device, extra, nullptr);
        fail_text("sem memória");
        return nullptr;
    }
    // The old handles now belong to the retired list, so the slot is cleared to give them a single
    // owner.
    std::memset(e, 0, sizeof *e);
    // Both pipelines are built at once, because the same shader may be used for opaque and
    // translucent draws in one frame.
    r = make_pipeline(vert, frag, s.block_layout, false, &e->opaque);
    if (r == VK_SUCCESS) r = make_pipeline(vert, frag, s.block_layout, true, &e->blend);
    // A pipeline does not need its modules once it has been created, so they go whether or not
    // this worked.
    g.vkDestroyShaderModule(s.device, own, nullptr);
    if (extra) g.vkDestroyShaderModule(s.device, extra, nullptr);
    // opaque may exist when blend failed. No draw has used it yet, so it is destroyed at once and
    // the slot is left empty for another try.
    if (r != VK_SUCCESS) {
        if (e->opaque) g.vkDestroyPipeline(s.device, e->opaque, nullptr);
        std::memset(e, 0, sizeof *e);
        std::snprintf(s.error, sizeof s.error, "pipeline do shader recusado (%d)", (int)r);
        return nullptr;
    }
    // Set last, when both pipelines exist.
    e->shader_id = sh->id;
    return e;
}

// ------------------------------------------------------- set-up, teardown

void target_free() {
    // The framebuffer refers to the two views, so it goes before them. The caller makes sure the
    // device is idle.
    if (s.framebuffer) g.vkDestroyFramebuffer(s.device, s.framebuffer, nullptr);
    s.framebuffer = VK_NULL_HANDLE;
    image_free(&s.color, &s.color_mem, &s.color_view);
    image_free(&s.depth, &s.depth_mem, &s.depth_view);
    buf_free(&s.readback);
    // A size of zero makes the next target call build everything again.
    s.width = s.height = 0;
}

// Destroys whatever set-up and later frames have made, and works after a partial set-up, since
// null handles are skipped. The device is idled first and destroyed after its objects; the
// instance goes last. It clears s as a whole, the error text included, so ensure saves that text
// around the call.
void vk_cleanup() {
    // The device functions in g may be unset or belong to an earlier device when there is none
    // now, so everything made from the device sits inside this test.
    if (s.device) {
        g.vkDeviceWaitIdle(s.device);
        for (mesh_entry& m : s.meshes) {
            buf_free(&m.vb);
            buf_free(&m.ib);
        }
        target_free();
        for (shader_entry& e : s.shaders) {
            if (e.opaque) g.vkDestroyPipeline(s.device, e.opaque, nullptr);
            if (e.blend) g.vkDestroyPipeline(s.device, e.blend, nullptr);
        }
        for (texture& t : s.textures) tex_free(&t);
        free_retired();
        free_retired_pipelines();
        tex_free(&s.white);
        tex_free(&s.flat);
        if (s.sampler) g.vkDestroySampler(s.device, s.sampler, nullptr);
        if (s.desc_pool) g.vkDestroyDescriptorPool(s.device, s.desc_pool, nullptr);
        if (s.set_layout) g.vkDestroyDescriptorSetLayout(s.device, s.set_layout, nullptr);
        if (s.block_vert) g.vkDestroyShaderModule(s.device, s.block_vert, nullptr);
        if (s.block_layout) g.vkDestroyPipelineLayout(s.device, s.block_layout, nullptr);
        for (int v = 0; v < 3; ++v) {
            if (s.opaque[v]) g.vkDestroyPipeline(s.device, s.opaque[v], nullptr);
            if (s.blend[v]) g.vkDestroyPipeline(s.device, s.blend[v], nullptr);
        }
        // Kept until now for builtin_pipeline; the pipelines made from them are already gone.
        if (s.builtin_vert) g.vkDestroyShaderModule(s.device, s.builtin_vert, nullptr);
        if (s.builtin_frag) g.vkDestroyShaderModule(s.device, s.builtin_frag, nullptr);
        buf_free(&s.frame_ubo);
        if (s.layout) g.vkDestroyPipelineLayout(s.device, s.layout, nullptr);
        if (s.pass) g.vkDestroyRenderPass(s.device, s.pass, nullptr);
        if (s.fence) g.vkDestroyFence(s.device, s.fence, nullptr);
        // Destroying the pool also frees the command buffers taken from it, s.cmd among them.
        if (s.pool) g.vkDestroyCommandPool(s.device, s.pool, nullptr);
        g.vkDestroyDevice(s.device, nullptr);
    }
    if (s.instance) g.vkDestroyInstance(s.instance, nullptr);
    std::memset(&s, 0, sizeof s);
}

bool load_loader() {
    // Loaded before: the library and these pointers outlive vk_cleanup.
    if (g.vkGetInstanceProcAddr) return true;
    if (!s_vulkan_lib) s_vulkan_lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!s_vulkan_lib) return false;
    g.vkGetInstanceProcAddr =
        (PFN_vkGetInstanceProcAddr)dlsym(s_vulkan_lib, "vkGetInstanceProcAddr");
    if (!g.vkGetInstanceProcAddr) return false;
    // A null instance is allowed here because these commands are needed before there is one.
    g.vkCreateInstance = (PFN_vkCreateInstance)g.vkGetInstanceProcAddr(nullptr, "vkCreateInstance");
    g.vkEnumerateInstanceLayerProperties =
        (PFN_vkEnumerateInstanceLayerProperties)g.vkGetInstanceProcAddr(
            nullptr, "vkEnumerateInstanceLayerProperties");
    return g.vkCreateInstance && g.vkEnumerateInstanceLayerProperties;
}

// The validation layer is asked for only when wanted (any value but "0") and installed, so
// a machine without it still gets an instance.
bool validation_wanted() {
    const char* v = std::getenv("QUOVIX_VK_VALIDATION");
    // Unset, empty and "0" all mean no; any other value asks for the layer.
    if (!v || !*v || std::strcmp(v, "0") == 0) return false;
    uint32_t n = 0;
    // The first call gets the number of layers and the second fills an array of that size.
    if (g.vkEnumerateInstanceLayerProperties(&n, nullptr) != VK_SUCCESS || n == 0) return false;
    VkLayerProperties* layers = (VkLayerProperties*)std::calloc(n, sizeof(VkLayerProperties));
    if (!layers) return false;
    bool found = false;
    // Any result but VK_SUCCESS counts as not installed. Asking for a layer that is absent would
    // make vkCreateInstance fail, so doubt means going without.
    if (g.vkEnumerateInstanceLayerProperties(&n, layers) == VK_SUCCESS)
        for (uint32_t i = 0; i < n && !found; ++i)
            found = std::strcmp(layers[i].layerName, "VK_LAYER_KHRONOS_validation") == 0;
    std::free(layers);
    return found;
}

// A search for fragment at each position of name, with letter case set aside: "CRET" is found in
// "discrete" at position 3. An empty name matches nothing, not even an empty fragment.
bool name_has(const char* name, const char* fragment) {
    size_t n = std::strlen(fragment);
    for (const char* p = name; *p; ++p) {
        size_t i = 0;
        // The test of p[i] stops the comparison at the end of the name, so a fragment longer than
        // what is left is not read past it. The casts keep bytes above 127 in the range tolower
        // accepts.
        while (i < n && p[i] &&
               std::tolower((unsigned char)p[i]) == std::tolower((unsigned char)fragment[i]))
            ++i;
        if (i == n) return true;
    }
    return false;
}

// Builds everything that does not depend on the frame's size, in the order Vulkan needs: instance,
// device, queue and pool, render pass, layouts, pipelines, then the two small textures. It returns
// at the first failure without undoing anything, apart from a module not yet stored in s; ensure
// calls vk_cleanup for the rest.
bool setup() {
    // There is no VkResult when the library itself is missing, so a fitting one is passed to keep
    // the message in the same form.
    if (!load_loader())
        return fail("vkCreateInstance (há driver Vulkan?)", VK_ERROR_INITIALIZATION_FAILED);
    VkApplicationInfo app = {.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
                             .pApplicationName = "Quovix",
                             .applicationVersion = 1,
                             .pEngineName = "quovix-vk",
                             .engineVersion = 1,
                             .apiVersion = VK_API_VERSION_1_1};
    const char* layer = "VK_LAYER_KHRONOS_validation";
    VkInstanceCreateInfo ii = {.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
                               .pApplicationInfo = &app};
    if (validation_wanted()) {
        ii.enabledLayerCount = 1;
        ii.ppEnabledLayerNames = &layer;
    }
    VkResult r = g.vkCreateInstance(&ii, nullptr, &s.instance);
    if (r != VK_SUCCESS) {
        // Makes sure vk_cleanup does not try to destroy an instance that was never made.
        s.instance = VK_NULL_HANDLE;
        return fail("vkCreateInstance (há driver Vulkan?)", r);
    }
// These need a live instance, so they cannot be loaded together with the first three.
#define QV_LOAD(name) g.name = (PFN_##name)g.vkGetInstanceProcAddr(s.instance, #name);
    QV_VK_INSTANCE_FUNCTIONS(QV_LOAD)
#undef QV_LOAD
    uint32_t count = 0;
    g.vkEnumeratePhysicalDevices(s.instance, &count, nullptr);
    if (count == 0) return fail_text("nenhuma placa com Vulkan");
    // The arrays below hold 16 devices; further ones are not considered.
    if (count > 16) count = 16;
    VkPhysicalDevice gpus[16];
    // Only negative results are errors. With more than 16 devices Vulkan returns VK_INCOMPLETE,
    // which is positive, and the first 16 are used.
    if (g.vkEnumeratePhysicalDevices(s.instance, &count, gpus) < 0 || count == 0)
        return fail_text("nenhuma placa com Vulkan");
    vk_device_facts facts[16];
    VkPhysicalDeviceProperties props[16];
    for (uint32_t i = 0; i < count; ++i) {
        g.vkGetPhysicalDeviceProperties(gpus[i], &props[i]);
        uint32_t nf = 0;
        g.vkGetPhysicalDeviceQueueFamilyProperties(gpus[i], &nf, nullptr);
        // The second call writes at most nf entries, so the cut keeps it within the array.
        if (nf > 16) nf = 16;
        VkQueueFamilyProperties fams[16];
        g.vkGetPhysicalDeviceQueueFamilyProperties(gpus[i], &nf, fams);
        int32_t family = -1;
        for (uint32_t f = 0; f < nf && family < 0; ++f)
            if (fams[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) family = (int32_t)f;
        // The plain facts are gathered here so that the choice itself makes no Vulkan call. name
        // points into props, which lives until the choice is made and the name is copied.
        facts[i] = {.api_version = props[i].apiVersion,
                    .type = (int32_t)props[i].deviceType,
                    .graphics_family = family,
                    .name = props[i].deviceName};
    }
    int32_t best = qv_vk_choose_device(facts, count, std::getenv("QUOVIX_VK_DEVICE"));
    if (best < 0) return fail_text("nenhuma placa com Vulkan 1.1 e fila gráfica");
    s.gpu = gpus[best];
    // Not negative: qv_vk_choose_device passes over devices without a graphics family.
    s.family = (uint32_t)facts[best].graphics_family;
    std::snprintf(s.device_name, sizeof s.device_name, "%.150s", props[best].deviceName);
    g.vkGetPhysicalDeviceMemoryProperties(s.gpu, &s.mem_props);
    // In order of preference, from the most precise down. None of the three has a stencil part, so
    // the depth aspect alone describes the image and the stencil operations of the render pass do
    // not matter.
    const VkFormat depths[3] = {VK_FORMAT_D32_SFLOAT, VK_FORMAT_X8_D24_UNORM_PACK32,
                                VK_FORMAT_D16_UNORM};
    for (VkFormat f : depths) {
        VkFormatProperties fp;
        g.vkGetPhysicalDeviceFormatProperties(s.gpu, f, &fp);
        if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
            s.depth_format = f;
            break;
        }
    }
    // Zero is VK_FORMAT_UNDEFINED, which is what s holds when no candidate could be used.
    if (!s.depth_format) return fail_text("a placa não tem formato de profundidade");
    float priority = 1.0f;
    VkDeviceQueueCreateInfo qi = {.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
                                  .queueFamilyIndex = s.family,
                                  .queueCount = 1,
                                  .pQueuePriorities = &priority};
    // No extensions and no optional features are asked for: frames are drawn offscreen and read
    // back, so no surface or swapchain is involved.
    VkDeviceCreateInfo di = {.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
                             .queueCreateInfoCount = 1,
                             .pQueueCreateInfos = &qi};
    if ((r = g.vkCreateDevice(s.gpu, &di, nullptr, &s.device)) != VK_SUCCESS) {
        s.device = VK_NULL_HANDLE;
        return fail("vkCreateDevice", r);
    }
// Pointers taken from the device are good for that device alone, so they are loaded again each
// time one is made.
#define QV_LOAD(name) g.name = (PFN_##name)g.vkGetDeviceProcAddr(s.device, #name);
    QV_VK_DEVICE_FUNCTIONS(QV_LOAD)
#undef QV_LOAD
    g.vkGetDeviceQueue(s.device, s.family, 0, &s.queue);
    // Without the reset flag the pool would not allow draw_frame to reset and record s.cmd again
    // for each frame.
    VkCommandPoolCreateInfo pi = {.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                  .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
                                  .queueFamilyIndex = s.family};
    if ((r = g.vkCreateCommandPool(s.device, &pi, nullptr, &s.pool)) != VK_SUCCESS)
        return fail("vkCreateCommandPool", r);
    VkCommandBufferAllocateInfo ai = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                      .commandPool = s.pool,
                                      .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                      .commandBufferCount = 1};
    if ((r = g.vkAllocateCommandBuffers(s.device, &ai, &s.cmd)) != VK_SUCCESS)
        return fail("vkAllocateCommandBuffers", r);
    // Made unsignalled. Each submit resets it first anyway, since it is signalled after the one
    // before.
    VkFenceCreateInfo fi = {.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if ((r = g.vkCreateFence(s.device, &fi, nullptr, &s.fence)) != VK_SUCCESS)
        return fail("vkCreateFence", r);
    // Both images are cleared at the start, so their old contents may be dropped by starting from
    // UNDEFINED. Colour is stored and left in the layout the copy to the readback buffer reads
    // from; depth is of no use after the pass and is not stored.
    VkAttachmentDescription atts[2] = {
        {.format = VK_FORMAT_R8G8B8A8_UNORM,
         .samples = VK_SAMPLE_COUNT_1_BIT,
         .loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR,
         .storeOp = VK_ATTACHMENT_STORE_OP_STORE,
         .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE,
         .stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
         .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
         .finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
        {.format = s.depth_format,
         .samples = VK_SAMPLE_COUNT_1_BIT,
         .loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR,
         .storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
         .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE,
         .stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
         .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
         .finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL}};
    VkAttachmentReference cref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference dref = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub = {.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS,
                                .colorAttachmentCount = 1,
                                .pColorAttachments = &cref,
                                .pDepthStencilAttachment = &dref};
    // Makes the copy after the pass wait for the colour writes and see them. draw_frame records no
    // image barrier of its own between the two, so the copy depends on this.
    VkSubpassDependency dep = {.srcSubpass = 0,
                               .dstSubpass = VK_SUBPASS_EXTERNAL,
                               .srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                               .dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT,
                               .srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                               .dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT};
    VkRenderPassCreateInfo rpi = {.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO,
                                  .attachmentCount = 2,
                                  .pAttachments = atts,
                                  .subpassCount = 1,
                                  .pSubpasses = &sub,
                                  .dependencyCount = 1,
                                  .pDependencies = &dep};
    if ((r = g.vkCreateRenderPass(s.device, &rpi, nullptr, &s.pass)) != VK_SUCCESS)
        return fail("vkCreateRenderPass", r);
    // Binding 0 is the albedo, 1 the normal map and 2 the frame uniform, which both stages read.
    // write_set fills the same three, and the shaders have to agree with them.
    VkDescriptorSetLayoutBinding binds[3] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
         VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    VkDescriptorSetLayoutCreateInfo li = {
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
        .bindingCount = 3,
        .pBindings = binds};
    if ((r = g.vkCreateDescriptorSetLayout(s.device, &li, nullptr, &s.set_layout)) != VK_SUCCESS)
        return fail("vkCreateDescriptorSetLayout", r);
    if (!buf_new(&s.frame_ubo, k_frame_ubo_size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT)) return false;
    // Textures repeat outside 0 to 1 and are filtered linearly. The images have a single mip
    // level, so the level range is held at 0.
    VkSamplerCreateInfo si = {.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
                              .magFilter = VK_FILTER_LINEAR,
                              .minFilter = VK_FILTER_LINEAR,
                              .mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST,
                              .addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT,
                              .addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT,
                              .addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT,
                              .maxAnisotropy = 1.0f,
                              .minLod = 0,
                              .maxLod = 0,
                              .borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE};
    if ((r = g.vkCreateSampler(s.device, &si, nullptr, &s.sampler)) != VK_SUCCESS)
        return fail("vkCreateSampler", r);
    // The range names both stages, so the vkCmdPushConstants calls must name both as well. 128
    // bytes are 32 floats, the size of the pc arrays in draw_frame.
    VkPushConstantRange range = {VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 128};
    VkPipelineLayoutCreateInfo pli = {.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                      .setLayoutCount = 1,
                                      .pSetLayouts = &s.set_layout,
                                      .pushConstantRangeCount = 1,
                                      .pPushConstantRanges = &range};
    if ((r = g.vkCreatePipelineLayout(s.device, &pli, nullptr, &s.layout)) != VK_SUCCESS)
        return fail("vkCreatePipelineLayout", r);
    VkShaderModule vert = module_of(k_builtin_vert, sizeof k_builtin_vert, &r);
    if (!vert) return fail("shader de vértice", r);
    VkShaderModule frag = module_of(k_builtin_frag, sizeof k_builtin_frag, &r);
    if (!frag) {
        // The vertex module is not in s yet, so vk_cleanup would not find it. From the two
        // assignments below on, it owns both.
        g.vkDestroyShaderModule(s.device, vert, nullptr);
        return fail("shader de fragmento", r);
    }
    // The modules stay for the lighter variants, made when a frame first needs them.
    s.builtin_vert = vert;
    s.builtin_frag = frag;
    // The full variant is made here, in both blend modes, and is required: builtin_pipeline falls
    // back to it.
    r = make_pipeline(vert, frag, s.layout, false, &s.opaque[FULL]);
    if (r == VK_SUCCESS) r = make_pipeline(vert, frag, s.layout, true, &s.blend[FULL]);
    if (r != VK_SUCCESS) return fail("vkCreateGraphicsPipelines", r);
    // Block shaders take the same 128 bytes of push constants (every device offers them).
    if (g.vkCreatePipelineLayout(s.device, &pli, nullptr, &s.block_layout) == VK_SUCCESS)
        s.block_vert = module_of(k_block_vert, sizeof k_block_vert, &r);
    // A failure in this part does not stop set-up. The built-in pipelines go on working, and
    // vk_shaders reports that block shaders are not available.
    s.block_support = s.block_layout && s.block_vert;
    // With the usual 2c - 1 decoding of normal maps, 128 / 255 gives about 0.004 and 255 gives 1,
    // so flat points almost straight out of the surface and leaves the normal as it is.
    const uint8_t white[4] = {255, 255, 255, 255}, flat[4] = {128, 128, 255, 255};
    s.tried = 1;
    s.ok = 1;  // uploads below run on a working device
    // Not fatal for set-up either: draw_frame looks at the views, uses white in place of flat, and
    // reports an error when a draw needs white and it is missing.
    if (!tex_create(&s.white, 1, 1, white)) fail_text("textura branca falhou");
    if (!tex_create(&s.flat, 1, 1, flat)) fail_text("normal neutro falhou");
    return true;
}

// Sets the renderer up at its first use and then repeats the answer. A failure is remembered as
// well and is not retried until vk_deinit clears the state, so asking again costs nothing.
bool ensure() {
    if (s.tried) return s.ok;
    bool ok = setup();
    if (!ok) {
        // vk_cleanup clears s with the message in it; the copy brings back the reason for
        // vk_error.
        char keep[sizeof s.error];
        std::memcpy(keep, s.error, sizeof keep);
        vk_cleanup();
        std::memcpy(s.error, keep, sizeof keep);
    }
    // Set after the clean-up, which would have cleared it.
    s.tried = 1;
    s.ok = ok && !s.lost;  // a texture upload that never finished leaves the device unusable
    return s.ok;
}

// --------------------------------------------------------------- frames

bool target(int32_t w, int32_t h) {
    // The framebuffer is tested as well as the size, so a target that was torn down is not taken
    // for a usable one.
    if (w == s.width && h == s.height && s.framebuffer) return true;
    // The old images may still be in use by the device, so it is idled before they are freed.
    g.vkDeviceWaitIdle(s.device);
    target_free();
    // Two images of the frame's size. Only colour is copied out later, so only it has the transfer
    // usage. Neither insists on device-local memory.
    if (!image_new(VK_FORMAT_R8G8B8A8_UNORM,
                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                   VK_IMAGE_ASPECT_COLOR_BIT, (uint32_t)w, (uint32_t)h, false, &s.color,
                   &s.color_mem, &s.color_view) ||
        !image_new(s.depth_format, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                   VK_IMAGE_ASPECT_DEPTH_BIT, (uint32_t)w, (uint32_t)h, false, &s.depth,
                   &s.depth_mem, &s.depth_view)) {
        target_free();
        return false;
    }
    // The order must match the render pass's attachments: colour is 0 and depth is 1.
    VkImageView views[2] = {s.color_view, s.depth_view};
    VkFramebufferCreateInfo fi = {.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO,
                                  .renderPass = s.pass,
                                  .attachmentCount = 2,
                                  .pAttachments = views,
                                  .width = (uint32_t)w,
                                  .height = (uint32_t)h,
                                  .layers = 1};
    VkResult r = g.vkCreateFramebuffer(s.device, &fi, nullptr, &s.framebuffer);
    if (r != VK_SUCCESS) {
        s.framebuffer = VK_NULL_HANDLE;
        target_free();
        return fail("vkCreateFramebuffer", r);
    }
    if (!buf_new(&s.readback, (VkDeviceSize)w * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) {
        target_free();
        return false;
    }
    // Recorded only once every part exists, so after any failure the next frame starts over.
    s.width = w;
    s.height = h;
    return true;
}

// One descriptor set per draw for a frame: the pool is reset once the previous frame's
// fence has signalled, and grown (remade) when a frame has more draws than it holds.
bool descriptor_sets(int32_t n, VkDescriptorSet* sets) {
    // Allocates n sets for the frame, out of an emptied pool or a new larger one. The capacity
    // doubles from 64, so 100 draws give 128. With no draws the pool is still made and no set is
    // taken.
    if (n > s.desc_cap || !s.desc_pool) {
        // Destroying the pool frees its sets too, so none of them may be in use by the device at
        // this point.
        if (s.desc_pool) g.vkDestroyDescriptorPool(s.device, s.desc_pool, nullptr);
        s.desc_pool = VK_NULL_HANDLE;
        s.desc_cap = 0;
        int32_t cap = 64;
        while (cap < n) cap *= 2;
        // Each set holds two image samplers and one uniform buffer, so the samplers count double.
        // More bindings in the set layout would need more here.
        VkDescriptorPoolSize sizes[2] = {
            {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, (uint32_t)cap * 2},
            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, (uint32_t)cap}};
        VkDescriptorPoolCreateInfo pi = {.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                         .maxSets = (uint32_t)cap,
                                         .poolSizeCount = 2,
                                         .pPoolSizes = sizes};
        VkResult r = g.vkCreateDescriptorPool(s.device, &pi, nullptr, &s.desc_pool);
        if (r != VK_SUCCESS) {
            s.desc_pool = VK_NULL_HANDLE;
            return fail("vkCreateDescriptorPool", r);
        }
        s.desc_cap = cap;
    } else {
        // Gives back all sets of the last frame in one call; the handles still in s_sets are then
        // void and are replaced below.
        g.vkResetDescriptorPool(s.device, s.desc_pool, 0);
    }
    for (int32_t i = 0; i < n; ++i) {
        VkDescriptorSetAllocateInfo ai = {.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                                          .descriptorPool = s.desc_pool,
                                          .descriptorSetCount = 1,
                                          .pSetLayouts = &s.set_layout};
        VkResult r = g.vkAllocateDescriptorSets(s.device, &ai, &sets[i]);
        if (r != VK_SUCCESS) return fail("vkAllocateDescriptorSets", r);
    }
    return true;
}

// Fills all three bindings of one set. Both views must exist, which is why missing textures are
// replaced beforehand. Sets are written before any command that binds them is recorded, and the
// frame uniform is the same buffer in each of them.
void write_set(VkDescriptorSet set, const texture* albedo, const texture* normal_map) {
    VkDescriptorImageInfo images[2] = {
        {s.sampler, albedo->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {s.sampler, normal_map->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    VkDescriptorBufferInfo ubo = {s.frame_ubo.buf, 0, k_frame_ubo_size};
    VkWriteDescriptorSet w[3] = {{.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                                  .dstSet = set,
                                  .dstBinding = 0,
                                  .descriptorCount = 1,
                                  .descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                  .pImageInfo = &images[0]},
                                 {.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                                  .dstSet = set,
                                  .dstBinding = 1,
                                  .descriptorCount = 1,
                                  .descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                  .pImageInfo = &images[1]},
                                 {.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                                  .dstSet = set,
                                  .dstBinding = 2,
                                  .descriptorCount = 1,
                                  .descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                                  .pBufferInfo = &ubo}};
    g.vkUpdateDescriptorSets(s.device, 3, w, 0, nullptr);
}

// What the first passes of draw_frame find out about one draw, kept for the recording pass.
// Finding it out can upload textures, build pipelines and idle the device, so it is finished
// before the frame's commands are recorded.
struct prepared {
    // Points into s.meshes; its buffers and index count are read while recording.
    mesh_entry* mesh;
    // All zeros for a draw without a block shader; the recording pass tells the two kinds apart by
    // its opaque handle.
    shader_entry shader;  // copied: a later draw may give the slot to another shader
    VkDescriptorSet set;
    VkPipeline builtin;  // the built-in variant for a draw without a block shader
    bool normal_mapped;
};

// Scratch arrays of draw_frame, grown together and kept between frames, so a steady scene
// allocates nothing here.
prepared* s_prep;
VkDescriptorSet* s_sets;
int32_t s_prep_cap;

bool frame_arrays(int32_t n) {
    if (n <= s_prep_cap) return true;
    // The capacity doubles from 64 until n fits: 65 draws give 128.
    int32_t cap = s_prep_cap ? s_prep_cap : 64;
    while (cap < n) cap *= 2;
    // The two arrays are grown one after the other and the capacity is raised only after both. If
    // the second fails, the first is merely larger than s_prep_cap says, and the next call grows
    // them again.
    void* a = std::realloc(s_prep, (size_t)cap * sizeof(prepared));
    if (!a) return false;
    s_prep = (prepared*)a;
    void* b = std::realloc(s_sets, (size_t)cap * sizeof(VkDescriptorSet));
    if (!b) return false;
    s_sets = (VkDescriptorSet*)b;
    s_prep_cap = cap;
    return true;
}

// Draws one frame and copies it to pixels, which must hold width x height x 4 bytes. It prepares
// meshes and shaders, then textures, sets and built-in pipelines, then writes the uniform,
// records, submits, waits and copies. Early failures return before the submit, and anything
// retired by then waits for the next frame that completes.
bool draw_frame(const qv_3d_frame* f, uint8_t* pixels) {
    if (!target(f->width, f->height)) return false;
    int32_t n = f->draw_count;
    if (!frame_arrays(n > 0 ? n : 1)) return fail_text("sem memória");
    // First pass: buffers and block-shader pipelines. One draw that cannot be prepared fails the
    // whole frame.
    for (int32_t i = 0; i < n; ++i) {
        const qv_3d_draw* d = &f->draws[i];
        prepared* p = &s_prep[i];
        p->mesh = gpu_mesh(d->mesh);
        if (!p->mesh) return false;
        // The array is reused between frames, so the entry of an earlier frame's draw has to be
        // wiped for draws without a block shader.
        std::memset(&p->shader, 0, sizeof p->shader);
        if (d->shader) {
            if (!s.block_support) return fail_text("sem suporte a shaders de blocos");
            const shader_entry* e = gpu_shader(d->shader);
            if (!e) return false;
            p->shader = *e;
        }
    }
    // The previous frame's fence has signalled (every frame waits for it), so the sets it
    // used may be reset and written again.
    if (!descriptor_sets(n, s_sets)) return false;
    // Null when the texture was not made at set-up. That does no harm until a draw needs it.
    const texture* white = s.white.view ? &s.white : nullptr;
    const texture* flat = s.flat.view ? &s.flat : white;
    // Draws with the same two textures share a set (written once, before recording), so a
    // driver sees fewer descriptor changes; each distinct pair gets a set of its own.
    enum { RECENT = 8 };
    struct pair {
        VkImageView albedo, normal_map;
        VkDescriptorSet set;
    } recent[RECENT];
    // used counts the sets taken from s_sets. A draw takes one at most, so the n sets allocated
    // above are enough.
    int32_t recent_count = 0, used = 0;
    for (int32_t i = 0; i < n; ++i) {
        const qv_3d_draw* d = &f->draws[i];
        const texture* albedo = gpu_tex(d->albedo, white);
        const texture* normal_map = gpu_tex(d->normal_map, flat);
        if (!albedo || !normal_map) return fail_text("textura branca falhou");
        VkDescriptorSet set = VK_NULL_HANDLE;
        // Views identify the pair. A texture replaced during this frame is only retired, not
        // destroyed, so its view handle cannot be given to a new texture and match by mistake.
        for (int32_t k = 0; k < recent_count && !set; ++k)
            if (recent[k].albedo == albedo->view && recent[k].normal_map == normal_map->view)
                set = recent[k].set;
        if (!set) {
            set = s_sets[used++];
            write_set(set, albedo, normal_map);
            // The first eight pairs fill the table; after that draw 13, say, overwrites entry 13 %
            // 8 = 5. A pair that was overwritten gets a fresh set when it returns, which costs a
            // set but draws the same.
            recent[recent_count < RECENT ? recent_count++ : i % RECENT] = {albedo->view,
                                                                           normal_map->view, set};
        }
        s_prep[i].set = set;
        // The lightest variant that draws the same pixels: the white texel multiplies by one.
        const qv_3d_texture* nm = d->normal_map;
        // Tests for a map that has texels; the same flag goes to the shader through the push
        // constants.
        bool mapped = nm && nm->rgba && nm->width > 0 && nm->height > 0;
        // gpu_tex returns the white pointer itself when the albedo is missing or could not be
        // uploaded, so comparing pointers is enough to tell that no texture is needed.
        int32_t mode = mapped ? FULL : albedo == white ? PLAIN : TEXTURED;
        s_prep[i].normal_mapped = mapped;
        s_prep[i].builtin = builtin_pipeline(mode, i >= f->opaque_count);
    }
    // 28 floats make the 112 bytes of k_frame_ubo_size. The eight set here end at byte 32, the
    // matrix fills bytes 32 to 95, and the light direction with the time fills the last 16.
    float ubo[28] = {f->fog_color[0],
                     f->fog_color[1],
                     f->fog_color[2],
                     f->fog_start,
                     f->fog_end,
                     f->ambient,
                     0,
                     0};
    std::memcpy(ubo + 8, f->view_proj, 64);
    ubo[24] = f->light_dir[0], ubo[25] = f->light_dir[1], ubo[26] = f->light_dir[2];
    ubo[27] = f->time;
    // There is one uniform buffer for all frames, and it can be overwritten because the last
    // frame's fence was waited for. Coherent memory makes the new values visible to the submit
    // below.
    std::memcpy(s.frame_ubo.map, ubo, sizeof ubo);
    VkResult r = g.vkResetCommandBuffer(s.cmd, 0);
    if (r != VK_SUCCESS) return fail("vkResetCommandBuffer", r);
    VkCommandBufferBeginInfo bi = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                   .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
    if ((r = g.vkBeginCommandBuffer(s.cmd, &bi)) != VK_SUCCESS)
        return fail("vkBeginCommandBuffer", r);
    VkClearValue clears[2];
    // The alpha starts at 1. Depth starts at 1, the far end, so with the LESS test nearer
    // fragments pass.
    clears[0].color = {{f->clear[0], f->clear[1], f->clear[2], 1.0f}};
    clears[1].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo rb = {.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
                                .renderPass = s.pass,
                                .framebuffer = s.framebuffer,
                                .renderArea = {{0, 0}, {(uint32_t)f->width, (uint32_t)f->height}},
                                .clearValueCount = 2,
                                .pClearValues = clears};
    VkCommandBuffer cb = s.cmd;
    g.vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
    // A flipped viewport: the image's first row is the top of the picture.
    VkViewport vp = {0, (float)f->height, (float)f->width, -(float)f->height, 0, 1};
    VkRect2D scissor = {{0, 0}, {(uint32_t)f->width, (uint32_t)f->height}};
    // The pipelines leave viewport and scissor open, so both are set once here, ahead of the
    // draws. The negative height is allowed from Vulkan 1.1 on, the version the device choice asks
    // for. The scissor is not flipped.
    g.vkCmdSetViewport(cb, 0, 1, &vp);
    g.vkCmdSetScissor(cb, 0, 1, &scissor);
    // What the command buffer has bound so far. Null matches no real handle, so the first draw
    // binds everything it needs.
    VkPipeline bound = VK_NULL_HANDLE;
    VkDescriptorSet bound_set = VK_NULL_HANDLE;
    VkPipelineLayout bound_layout = VK_NULL_HANDLE;
    const mesh_entry* bound_mesh = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        const qv_3d_draw* d = &f->draws[i];
        const prepared* p = &s_prep[i];
        // Draws from opaque_count on are blended: with 5 draws and an opaque_count of 3, these are
        // 3 and 4. The draws are recorded in the order given, so the caller decides which
        // translucent one comes first.
        bool translucent = i >= f->opaque_count;
        bool shaded = p->shader.opaque != VK_NULL_HANDLE;
        VkPipeline want = shaded ? (translucent ? p->shader.blend : p->shader.opaque) : p->builtin;
        if (want != bound) {
            g.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, want);
            bound = want;
        }
        // The two layouts go with their own pipelines; a change between them binds the set again
        // even when it is the same set.
        VkPipelineLayout layout = shaded ? s.block_layout : s.layout;
        if (p->set != bound_set || layout != bound_layout) {
            g.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &p->set, 0,
                                      nullptr);
            bound_set = p->set;
            bound_layout = layout;
        }
        if (shaded) {
            // For block shaders: the model matrix in floats 0 to 15, the colour in 16 to 19 and
            // the normal matrix in 20 to 31. The view-projection matrix comes from the frame
            // uniform.
            float pc[32];
            std::memcpy(pc, d->model, 64);
            std::memcpy(pc + 16, d->color, 16);
            // Each group of three is padded to four floats, as the shader's alignment of vec4
            // columns asks. Group 1 of normal_mat, its floats 3 to 5, lands in pc[24] to pc[26].
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < 3; ++k) pc[20 + c * 4 + k] = d->normal_mat[c * 3 + k];
                pc[20 + c * 4 + 3] = 0;
            }
            g.vkCmdPushConstants(cb, layout,
                                 VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                 sizeof pc, pc);
        } else {
            // mvp, the normal matrix's columns (the first's w: 1 when the draw has a normal
            // map, so the others skip that work), colour; the light is in the frame uniform.
            float pc[32];
            std::memcpy(pc, d->mvp, 64);
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < 3; ++k) pc[16 + c * 4 + k] = d->normal_mat[c * 3 + k];
                pc[16 + c * 4 + 3] = 0;
            }
            // Float 19 is the padding of the first column, 16 + 3, so the flag needs no room of
            // its own; the loop above has just set it to 0.
            pc[19] = p->normal_mapped ? 1.0f : 0.0f;
            std::memcpy(pc + 28, d->color, 16);
            g.vkCmdPushConstants(cb, layout,
                                 VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                 sizeof pc, pc);
        }
        // Draws of one mesh in a row (a scene's spheres) keep its buffers bound.
        if (p->mesh != bound_mesh) {
            // The offset must be a variable, because Vulkan takes the address of an array of
            // offsets.
            VkDeviceSize offset = 0;
            g.vkCmdBindVertexBuffers(cb, 0, 1, &p->mesh->vb.buf, &offset);
            g.vkCmdBindIndexBuffer(cb, p->mesh->ib.buf, 0, VK_INDEX_TYPE_UINT32);
            bound_mesh = p->mesh;
        }
        // An index count of 0 draws nothing, so an empty mesh is harmless.
        g.vkCmdDrawIndexed(cb, (uint32_t)p->mesh->index_count, 1, 0, 0, 0);
    }
    g.vkCmdEndRenderPass(cb);
    // A row length of 0 stands for tightly packed rows, so the final copy to pixels can be a
    // single memcpy.
    VkBufferImageCopy copy = {.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                              .imageExtent = {(uint32_t)f->width, (uint32_t)f->height, 1}};
    g.vkCmdCopyImageToBuffer(cb, s.color, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.readback.buf, 1,
                             &copy);
    // Makes the copy's writes visible to the CPU. The fence alone tells that the work is done, not
    // that the host may read what it wrote.
    VkBufferMemoryBarrier hb = {.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER,
                                .srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
                                .dstAccessMask = VK_ACCESS_HOST_READ_BIT,
                                .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                .buffer = s.readback.buf,
                                .offset = 0,
                                .size = VK_WHOLE_SIZE};
    g.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                           nullptr, 1, &hb, 0, nullptr);
    if ((r = g.vkEndCommandBuffer(cb)) != VK_SUCCESS) return fail("vkEndCommandBuffer", r);
    // The fence is still signalled from the last wait; submitting with it unreset is not allowed,
    // and the wait would return at once.
    if ((r = g.vkResetFences(s.device, 1, &s.fence)) != VK_SUCCESS) return fail("vkResetFences", r);
    VkSubmitInfo si = {
        .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO, .commandBufferCount = 1, .pCommandBuffers = &cb};
    if ((r = g.vkQueueSubmit(s.queue, 1, &si, s.fence)) != VK_SUCCESS)
        return fail("vkQueueSubmit", r);
    // On a time-out pixels is left untouched, and so are the retired lists.
    if (!wait_fence()) return false;
    // The device has finished this frame, so what it pushed out of the slots is no longer referred
    // to.
    free_retired();
    free_retired_pipelines();
    std::memcpy(pixels, s.readback.map, (size_t)f->width * f->height * 4);
    return true;
}

// ------------------------------------------------------------- the record

bool vk_available() { return ensure(); }

// The first frame sets the renderer up if nothing has asked for it before. When this returns
// false, vk_error has the latest message.
bool vk_render(const qv_3d_frame* f, uint8_t* pixels) { return ensure() && draw_frame(f, pixels); }

// "?" until a device has been chosen, and again after a failed set-up, which clears the name.
const char* vk_device() { return s.device_name[0] ? s.device_name : "?"; }
const char* vk_error() { return s.error; }

// Asks for more than a working renderer: the device needs the block-shader layout and vertex
// stage, and shaderc has to be loadable. Calling it may therefore set up Vulkan and open the
// compiler library.
bool vk_shaders() {
    if (!ensure() || !s.block_support) return false;
    return shaderc_load();
}

// The table handed to the 3D library. available, render and shaders set the device up when needed;
// device and error only read the state, and compile uses shaderc alone.
const qv_3d_renderer s_renderer = {.version = QV_3D_RENDERER_VERSION,
                                   .name = "vulkan",
                                   .available = vk_available,
                                   .render = vk_render,
                                   .device = vk_device,
                                   .error = vk_error,
                                   .shaders = vk_shaders,
                                   .compile = vk_compile};

// Only publishes the table. Vulkan is not opened here, so loading the library succeeds on a
// machine without a driver, and available gives the real answer later.
bool vk_init(qv_rt*, qv_library* lib) {
    lib->api = &s_renderer;
    return true;
}

// Takes the table back and returns the globals to their starting values, so the library can be
// initialised again. The Vulkan loader is the exception: its handle and pointers stay.
void vk_deinit(qv_rt*, qv_library* lib) {
    lib->api = nullptr;
    // A device that never finished its work may still read everything: leave it all alone.
    if (!s.lost) vk_cleanup();
    // After vk_cleanup this changes nothing. For a lost device it drops the handles without
    // freeing them, and a later set-up makes new ones.
    std::memset(&s, 0, sizeof s);
    shaderc_unload();
    std::free(s_prep);
    std::free(s_sets);
    // Only the array goes. Its textures were freed by vk_cleanup, or are left to the lost device;
    // the same holds for s_old_pipes.
    std::free(s_retired);
    std::free(s_old_pipes);
    s_old_pipes = nullptr;
    s_old_count = s_old_cap = 0;
    s_retired = nullptr;
    s_retired_count = s_retired_cap = 0;
    s_prep = nullptr;
    s_sets = nullptr;
    // The capacities return to zero along with the pointers; a capacity left over would let
    // frame_arrays accept an array that is gone.
    s_prep_cap = 0;
}

const qv_lib_desc _qv_lib_desc_vk = {
    .name = "quovix-vk", .version = "1.0.0", .init = vk_init, .deinit = vk_deinit};

}  // namespace

int32_t qv_vk_choose_device(const vk_device_facts* devices, uint32_t count, const char* wanted) {
    // Below the lowest real score, so a device of any other type, with score 0, is still chosen
    // when it is the only one.
    int32_t best = -1, best_score = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const vk_device_facts& d = devices[i];
        // Devices that cannot run the renderer drop out before the name is looked at, so a wanted
        // name cannot force one of them.
        if (d.api_version < VK_API_VERSION_1_1 || d.graphics_family < 0) continue;
        int score = d.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU     ? 3
                    : d.type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 2
                    : d.type == VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU    ? 1
                                                                       : 0;
        // 100 is above every type score, so a name match beats even a discrete device. When no
        // name matches, the type decides as if nothing had been asked for.
        if (wanted && *wanted && d.name && name_has(d.name, wanted)) score = 100;
        // Strictly greater keeps the first of equals: integrated, discrete, discrete score 2, 3, 3
        // and give index 1. If the wanted text is in several names, the first of those wins.
        if (score > best_score) {
            best_score = score;
            best = (int32_t)i;
        }
    }
    return best;
}

// Test seam (hidden: the linked copy's tests call it): the fence wait's limit in nanoseconds
// and whether the device's idle wait counts as failed after a time-out.
extern "C" __attribute__((visibility("hidden"))) void qv_vk_test_wait_limits(uint64_t fence_ns,
                                                                             bool idle_fails) {
    // Holds for all later waits, uploads and frames alike, until it is set again; vk_deinit does
    // not restore the default.
    s_fence_limit_ns = fence_ns;
    s_idle_fails = idle_fails;
}

// Placed outside the unnamed namespace, with the description that carries vk_init and vk_deinit.
QV_LIBRARY_EXPORTS(qv_vk_get_library, _qv_lib_desc_vk)
