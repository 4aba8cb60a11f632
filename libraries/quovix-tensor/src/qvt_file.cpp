// QVT1 files: a list of tensors ("QVT1", a 32-bit count, then per tensor its axis count,
// lengths and numbers, native byte order), and the parameter files built on them.
#include "tensor_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quovix/util/atomic_file.h"
#include "quovix/util/regular_file.h"

namespace qvt {

namespace {

const char k_magic[4] = {'Q', 'V', 'T', '1'};

// Creates every missing directory on the way to the file; failures show up at open.
void make_parents(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

bool write_tensors(int fd, qv_tensor* const* tensors, int32_t count) {
    using quovix::util::write_all;
    auto n = static_cast<uint32_t>(count);
    if (!write_all(fd, k_magic, 4) || !write_all(fd, reinterpret_cast<const char*>(&n), 4))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const qv_tensor* t = tensors[i];
        auto ndim = static_cast<uint32_t>(t->ndim);
        if (!write_all(fd, reinterpret_cast<const char*>(&ndim), 4) ||
            !write_all(fd, reinterpret_cast<const char*>(t->shape), 4 * ndim) ||
            !write_all(fd, reinterpret_cast<const char*>(t->data), t->numel * sizeof(float)))
            return false;
    }
    return true;
}

struct reader {
    FILE* f;
    uint64_t left;  // bytes of the file not read yet
    bool read(void* out, uint64_t bytes) {
        if (bytes > left || std::fread(out, 1, bytes, f) != bytes) return false;
        left -= bytes;
        return true;
    }
};

void release_list(qv_tensor** list, int32_t n) {
    for (int32_t i = 0; i < n; ++i) qt_release(list[i]);
    mem_free(list);
}

}  // namespace

bool qt_save(const char* path, qv_tensor* const* tensors, int32_t count) {
    const char* shown = path ? path : "";
    bool valid = path && *path && count >= 0 && (count == 0 || tensors);
    for (int32_t i = 0; valid && i < count; ++i) valid = tensors[i] != nullptr;
    if (!valid) {
        qt_set_error("não abriu '%s' para gravar", shown);
        return false;
    }
    make_parents(path);
    // Written beside the target and renamed over it: a failed save leaves the old file.
    auto status = quovix::util::write_file_atomic_with(
        path, ".quovix-qvt-", [&](int fd) { return write_tensors(fd, tensors, count); });
    if (status == quovix::util::write_status::no_open) {
        qt_set_error("não abriu '%s' para gravar", shown);
        return false;
    }
    if (status != quovix::util::write_status::ok) {
        qt_set_error("falha ao gravar '%s'", shown);
        return false;
    }
    return true;
}

qv_tensor** qt_load(const char* path, int32_t* out_count) {
    const char* shown = path ? path : "";
    if (out_count) *out_count = 0;
    // A FIFO, a folder or a device is refused before any read: none of them ends.
    int64_t size = 0;
    const char* why = "";
    FILE* f = quovix::util::open_regular_file(path, &size, &why);
    if (!f) {
        qt_set_error("não abriu '%s': %s", shown, why);
        return nullptr;
    }
    reader in = {f, static_cast<uint64_t>(size)};
    char magic[4];
    uint32_t count;
    if (!in.read(magic, 4) || !in.read(&count, 4) || std::memcmp(magic, k_magic, 4) != 0 ||
        count > QVT_MAX_COUNT) {
        std::fclose(f);
        qt_set_error("'%s' não é um arquivo de tensores (.qvt)", shown);
        return nullptr;
    }
    // Every record takes at least four bytes: a count the file cannot hold is refused
    // before the list is allocated.
    if (static_cast<uint64_t>(count) * 4 > in.left) {
        std::fclose(f);
        qt_set_error("'%s' está cortado ou corrompido", shown);
        return nullptr;
    }
    auto** list = static_cast<qv_tensor**>(mem_calloc(count ? count : 1, sizeof(qv_tensor*)));
    if (!list) {
        std::fclose(f);
        qt_set_error("sem memória");
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t ndim;
        int32_t shape[QV_TENSOR_MAX_DIMS];
        uint64_t numel = 0;
        bool ok = in.read(&ndim, 4) && ndim <= QV_TENSOR_MAX_DIMS && in.read(shape, 4ull * ndim);
        for (uint32_t d = 0; ok && d < ndim; ++d) ok = shape[d] >= 0;
        // The numbers must be in the file before memory is asked for them.
        ok = ok && shape_numel(ndim, shape, &numel) && numel * sizeof(float) <= in.left;
        qv_tensor* t = nullptr;
        if (ok) {
            t = alloc_result(ndim, shape);  // every number is read next
            if (!t) {  // a valid record that does not fit in memory keeps the allocation's message
                release_list(list, static_cast<int32_t>(i));
                std::fclose(f);
                return nullptr;
            }
            list[i] = t;
            ok = in.read(t->data, numel * sizeof(float));
        }
        if (!ok) {
            release_list(list, static_cast<int32_t>(i + (t ? 1 : 0)));
            std::fclose(f);
            qt_set_error("'%s' está cortado ou corrompido", shown);
            return nullptr;
        }
    }
    std::fclose(f);
    if (out_count) *out_count = static_cast<int32_t>(count);
    return list;
}

bool qt_params_save(const char* path) {
    int32_t n = qt_param_count();
    auto** list =
        static_cast<qv_tensor**>(mem_calloc(n ? static_cast<size_t>(n) : 1, sizeof(qv_tensor*)));
    if (!list) {
        qt_set_error("sem memória");
        return false;
    }
    for (int32_t i = 0; i < n; ++i) list[i] = qt_param_at(i);
    bool ok = qt_save(path, list, n);
    mem_free(list);
    return ok;
}

bool qt_params_load(const char* path) {
    int32_t count;
    qv_tensor** list = qt_load(path, &count);
    if (!list) return false;
    int32_t n = qt_param_count();
    // Every shape is checked before any parameter changes: a file that does not fit the
    // model leaves the model (and the tensors still pending) as they were. The same count
    // in another shape is refused too: a [2, 3] weight read into a [3, 2] layer would be
    // scrambled without a word.
    for (int32_t i = 0; i < n && i < count; ++i) {
        qv_tensor* p = qt_param_at(i);
        if (list[i]->numel != p->numel) {
            qt_set_error("parâmetro %d: o arquivo tem %zu números e a camada %zu", i + 1,
                         static_cast<size_t>(list[i]->numel), static_cast<size_t>(p->numel));
        } else if (!qt_same_shape(list[i], p->ndim, p->shape)) {
            char file_shape[96], layer_shape[96];
            qt_shape_text(list[i], file_shape, sizeof file_shape);
            qt_shape_text(p, layer_shape, sizeof layer_shape);
            qt_set_error("parâmetro %d: o arquivo tem a forma %s e a camada %s", i + 1, file_shape,
                         layer_shape);
        } else {
            continue;
        }
        release_list(list, count);
        return false;
    }
    for (int32_t i = 0; i < n && i < count; ++i) {
        qv_tensor* p = qt_param_at(i);
        std::memcpy(p->data, list[i]->data, p->numel * sizeof(float));
        qt_release(list[i]);
        list[i] = nullptr;
    }
    params_set_pending(list, count);
    return true;
}

}  // namespace qvt
