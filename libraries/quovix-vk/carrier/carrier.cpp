// The shaderc carrier: libshaderc.so.1 with the glslang and SPIRV-Tools code it expects the
// program to supply. Its only code of its own names it, so a search can tell it apart.
extern "C" __attribute__((visibility("default"))) const char* quovix_shaderc_carrier(void) {
    return "quovix-shaderc";
}
