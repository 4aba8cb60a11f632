// The tensor block types: one evaluation per row of the table in library.cpp. Each reads
// its inputs, calls the engine and puts one output; a failure leaves the previous output
// and reports the engine's text through the runtime.
#include "tensor_internal.h"
#include "blocks.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "quovix/util/block_path.h"
#include "quovix/util/regular_file.h"
#include "quovix/util/whole_input.h"

namespace qvt {

namespace {

// The epilogue of every tensor-output block.
void done(qv_block* b, qv_rt* rt, qv_tensor* t) {
    // A null t means the engine failed and has already set its error text. Otherwise api_put takes
    // t over: no caller releases it after done. The dirty flag is cleared on both paths.
    if (!t)
        quovix_set_error(rt, "%s", qt_last_error());
    else
        api_put(b, rt, t);
    b->dirty = 0;
}

// A tensor input, or null with the runtime error set.
qv_tensor* tensor_in(qv_block* b, qv_rt* rt, uint32_t input) {
    // The caller owns the reference returned here, even when the input already held a tensor, and
    // must release it on every path.
    qv_tensor* t = qt_arg(b, rt, input);
    if (!t) quovix_set_error(rt, "%s", qt_last_error());
    return t;
}

// A whole-number input checked as typed; false with the runtime error set.
bool int_in(qv_block* b, qv_rt* rt, uint32_t input, int64_t fallback, int32_t* out) {
    return quovix::util::int32_input(b, rt, input, fallback, out);
}

// Position inputs are 1-based; the engine counts from 0 (negative from the end).
bool axis_in(qv_block* b, qv_rt* rt, uint32_t input, int64_t fallback, int32_t* out) {
    // Position 1 becomes 0, and 0 becomes -1, which the engine counts from the end. INT32_MIN is
    // passed on unchanged because subtracting 1 from it would overflow.
    int32_t v;
    if (!int_in(b, rt, input, fallback, &v)) return false;
    *out = v == INT32_MIN ? v : v - 1;
    return true;
}

using unary_fn = qv_tensor* (*)(qv_tensor*);
using binary_fn = qv_tensor* (*)(qv_tensor*, qv_tensor*);

// The operand is released only after fn has run and its result has been put. When the input is
// refused, tensor_in has already reported why, so only the flag is left to clear.
void unary(qv_block* b, qv_rt* rt, unary_fn fn) {
    qv_tensor* a = tensor_in(b, rt, 0);
    if (!a) {
        b->dirty = 0;
        return;
    }
    done(b, rt, fn(a));
    qt_release(a);
}

void binary(qv_block* b, qv_rt* rt, binary_fn fn) {
    qv_tensor* a = tensor_in(b, rt, 0);
    // The second input is read only if the first one converted, so the error reported is that of
    // the first input that failed. The cleanup below releases whichever operand was obtained;
    // qt_release is also given null here.
    qv_tensor* c = a ? tensor_in(b, rt, 1) : nullptr;
    if (!a || !c) {
        qt_release(a);
        b->dirty = 0;
        return;
    }
    done(b, rt, fn(a, c));
    qt_release(a);
    qt_release(c);
}

// A tensor of the shape argument on `input`, filled by `fill`.
template <typename Fill>
void shaped(qv_block* b, qv_rt* rt, uint32_t input, Fill fill) {
    // shape_arg reports its own errors to rt, so a refused shape just ends the evaluation. fill is
    // called once per element in storage order, which means the random blocks take their draws in
    // that order.
    uint32_t ndim = 0;
    int32_t shape[QV_TENSOR_MAX_DIMS];
    if (!shape_arg(b, rt, input, &ndim, shape)) {
        b->dirty = 0;
        return;
    }
    qv_tensor* t = alloc_result(ndim, shape);
    // A failed allocation skips the loop and goes to done as null, which reports the engine's
    // text.
    if (t)
        for (uint64_t i = 0; i < t->numel; ++i) t->data[i] = fill();
    done(b, rt, t);
}

// The counterpart of done for results that are plain values rather than tensors.
void output(qv_block* b, qv_value v) {
    qv_block_set_output(b, 0, v);
    b->dirty = 0;
}

}  // namespace

void eval_zeros(qv_block* b, qv_rt* rt) {
    shaped(b, rt, 0, [] { return 0.0f; });
}

void eval_full(qv_block* b, qv_rt* rt) {
    // The fill value is input 0 and the shape input 1, the reverse of a shape-first order; the
    // number is narrowed to float once, before the loop.
    auto x = static_cast<float>(qv_block_input_number(b, rt, 0, 0));
    shaped(b, rt, 1, [x] { return x; });
}

void eval_randn(qv_block* b, qv_rt* rt) {
    shaped(b, rt, 0, [] { return qt_randn(); });
}

void eval_rand(qv_block* b, qv_rt* rt) {
    auto lo = static_cast<float>(qv_block_input_number(b, rt, 0, 0));
    auto hi = static_cast<float>(qv_block_input_number(b, rt, 1, 1));
    // Maps a draw u linearly: with lo -1 and hi 1, u = 0.25 gives -0.5. If hi is below lo the
    // factor is negative and the formula still holds.
    shaped(b, rt, 2, [lo, hi] { return lo + qt_randu() * (hi - lo); });
}

void eval_range(qv_block* b, qv_rt* rt) {
    double a = qv_block_input_number(b, rt, 0, 1);
    double z = qv_block_input_number(b, rt, 1, 10);
    // Both ends count when they are a whole distance apart: 1 to 10 gives 10 elements, while 0.5
    // to 3 gives floor(2.5) + 1 = 3, namely 0.5, 1.5 and 2.5.
    double span = std::floor(z - a) + 1;
    if (std::isnan(span)) {
        quovix_set_error(rt, "tensor de %g até %g: as pontas precisam ser números", a, z);
        b->dirty = 0;
        return;
    }
    // Stops infinite and oversized spans before the conversion to int32_t, which would be
    // undefined for them.
    if (!(span <= static_cast<double>(INT32_MAX))) {
        quovix_set_error(rt, "tensor grande demais (%.0f elementos)", span);
        b->dirty = 0;
        return;
    }
    // A range that runs backwards is empty, not an error: 1 to -5 has span -5 and would otherwise
    // be a negative length. An end of minus infinity also lands here without being converted.
    int32_t count = z >= a ? static_cast<int32_t>(span) : 0;
    qv_tensor* t = alloc_result(1, &count);
    // Each element is computed from a in double rather than by adding 1 to the one before, so
    // rounding does not build up along the range.
    for (int32_t i = 0; t && i < count; ++i) t->data[i] = static_cast<float>(a + i);
    done(b, rt, t);
}

void eval_from(qv_block* b, qv_rt* rt) {
    // The raw value is kept beside the converted tensor so that the two can be compared below.
    qv_value v = qv_block_get_input(b, rt, 0);
    qv_tensor* t = tensor_in(b, rt, 0);
    if (!t) {
        b->dirty = 0;
        return;
    }
    // Never re-output another block's tensor: the copy takes no gradient back to it.
    if (t == of_value(v.kind, v.payload)) {
        // The pointers match only when the input already was a tensor, which tensor_in then merely
        // retained. That reference is given up for the copy; if the copy fails, t is null and done
        // reports it.
        qv_tensor* copy = qt_detach(t);
        qt_release(t);
        t = copy;
    }
    done(b, rt, t);
}

namespace {

// A path input resolved into path as every block that takes a path resolves it (a relative
// name from the project's folder). One that does not fit is refused with the block's error,
// as a cut path would name another file.
bool path_input(qv_block* b, qv_rt* rt, uint32_t index, char (&path)[4096]) {
    // A typed name that would not fit on its own is not resolved at all.
    const char* typed = qv_block_input_text(b, rt, index);
    char whole[2 * sizeof path];  // room for the base and any name that may fit
    const char* resolved = std::strlen(typed) < sizeof path
                               ? quovix::util::resolve_path(typed, whole, sizeof whole)
                               : nullptr;
    // If there is no resolved path the typed length is used, so the message still has a number. A
    // path of 4095 bytes fits with its terminator; one of 4096 is refused.
    size_t len = std::strlen(resolved ? resolved : typed);
    if (!resolved || len >= sizeof path) {
        quovix_set_error(rt, "caminho longo demais (%zu bytes; o máximo é %zu)", len,
                         sizeof path - 1);
        return false;
    }
    // The extra byte is the terminator.
    std::memcpy(path, resolved, len + 1);
    return true;
}

}  // namespace

void eval_from_bytes(qv_block* b, qv_rt* rt) {
    // The path is copied before the other inputs are read.
    char path[4096];
    if (!path_input(b, rt, 0, path)) {
        b->dirty = 0;
        return;
    }
    // Fractions are dropped towards zero: 2.9 reads from byte 2, and -0.5 reads from the start of
    // the file.
    double from = std::trunc(qv_block_input_number(b, rt, 1, 0));
    // Only a position a file can have reaches the seek: nan, infinities and numbers past
    // the largest file offset are refused before any conversion.
    if (!(from > -9.2e18 && from < 9.2e18)) {
        quovix_set_error(rt, "posição %g inválida para ler '%s'", from, path);
        b->dirty = 0;
        return;
    }
    auto offset = static_cast<long>(from);
    uint32_t ndim = 0;
    int32_t shape[QV_TENSOR_MAX_DIMS];
    if (!shape_arg(b, rt, 2, &ndim, shape)) {
        b->dirty = 0;
        return;
    }
    // Only a regular file is read: a FIFO would block and a device never ends.
    int64_t size = 0;
    const char* why = "";
    FILE* f = quovix::util::open_regular_file(path, &size, &why);
    if (!f) {
        quovix_set_error(rt, "não abriu '%s': %s", path, why);
        b->dirty = 0;
        return;
    }
    // The bytes must be in the file before memory is asked for them.
    uint64_t want = 0;
    // With 100 bytes in the file, position 90 and 20 wanted, only 10 are there and the block
    // refuses. The offset is bounded before the subtraction, so the unsigned cast never sees a
    // negative number. A shape whose element count cannot be computed skips this test and goes on
    // to alloc_result.
    if (shape_numel(ndim, shape, &want) && want > 0 &&
        (offset < 0 || offset > size || static_cast<uint64_t>(size - offset) < want)) {
        std::fclose(f);
        size_t there = offset >= 0 && offset <= size ? static_cast<size_t>(size - offset) : 0;
        quovix_set_error(rt, "'%s' não tem %zu bytes a partir de %ld (leu %zu)", path,
                         static_cast<size_t>(want), offset, there);
        b->dirty = 0;
        return;
    }
    qv_tensor* t = alloc_result(ndim, shape);
    if (!t) {
        std::fclose(f);
        done(b, rt, nullptr);
        return;
    }
    size_t numel = static_cast<size_t>(t->numel), got = 0;
    // An empty tensor still asks for one byte, so a null result can only mean that memory ran out.
    auto* bytes = static_cast<unsigned char*>(mem_alloc(numel ? numel : 1));
    if (!bytes) {
        std::fclose(f);
        qt_release(t);
        // Set by hand because mem_alloc is called directly here, and done takes its message from
        // the engine's text.
        qt_set_error("sem memória");
        done(b, rt, nullptr);
        return;
    }
    if (offset >= 0 && std::fseek(f, offset, SEEK_SET) == 0) got = std::fread(bytes, 1, numel, f);
    std::fclose(f);
    // The read is still checked although the size was: the file can shrink in between, and a
    // failed seek leaves got at 0.
    if (numel > 0 && got < numel) {
        mem_free(bytes);
        qt_release(t);
        quovix_set_error(rt, "'%s' não tem %zu bytes a partir de %ld (leu %zu)", path, numel,
                         offset, got);
        b->dirty = 0;
        return;
    }
    // One byte gives one element with its value unscaled: 200 becomes 200.0, whereas an image
    // input is divided by 255.
    for (size_t i = 0; i < numel; ++i) t->data[i] = static_cast<float>(bytes[i]);
    mem_free(bytes);
    done(b, rt, t);
}

void eval_load(qv_block* b, qv_rt* rt) {
    char path[4096];
    if (!path_input(b, rt, 0, path)) {
        b->dirty = 0;
        return;
    }
    int32_t count = 0;
    qv_tensor** list = qt_load(path, &count);
    if (!list) {
        done(b, rt, nullptr);
        return;
    }
    // The block has one output, so the first tensor of the file is kept and the others are
    // released. The array itself is ours to free as well.
    qv_tensor* first = count > 0 ? list[0] : nullptr;
    for (int32_t i = 1; i < count; ++i) qt_release(list[i]);
    mem_free(list);
    // qt_load succeeded in this case, so there is no engine text yet for done to report.
    if (!first) qt_set_error("o arquivo não tem nenhum tensor");
    done(b, rt, first);
}

void eval_save(qv_block* b, qv_rt* rt) {
    qv_tensor* a = tensor_in(b, rt, 0);
    char path[4096];
    // The chain stops at the first failure. Input and path errors are already reported at that
    // point, so the engine's text is used only when qt_save itself fails.
    if (a && path_input(b, rt, 1, path) && !qt_save(path, &a, 1))
        quovix_set_error(rt, "%s", qt_last_error());
    qt_release(a);
    b->dirty = 0;
}

void eval_seed(qv_block* b, qv_rt* rt) {
    // Going through uint64_t keeps the low 32 bits for any integer: -1 seeds with 4294967295, and
    // 4294967297 seeds the same as 1.
    qt_seed(static_cast<uint32_t>(static_cast<uint64_t>(qv_block_input_integer(b, rt, 0, 1))));
    b->dirty = 0;
}

void eval_perm(qv_block* b, qv_rt* rt) {
    int32_t n;
    if (!int_in(b, rt, 0, 10, &n)) {
        b->dirty = 0;
        return;
    }
    done(b, rt, qt_permutation(n));
}

void eval_shape(qv_block* b, qv_rt* rt) {
    qv_tensor* a = tensor_in(b, rt, 0);
    if (!a) {
        b->dirty = 0;
        return;
    }
    char text[128];
    size_t n = 0;
    text[0] = '\0';
    // A 2 by 3 tensor gives "2,3" and one without axes gives an empty text. snprintf returns the
    // length it wanted, so n can pass the buffer size; the loop test then stops before the
    // remaining size would wrap around.
    for (int32_t i = 0; i < a->ndim && n < sizeof text; ++i)
        n += static_cast<size_t>(
            std::snprintf(text + n, sizeof text - n, i ? ",%d" : "%d", a->shape[i]));
    qt_release(a);
    output(b, qv_value_text(text));
}

void eval_dim(qv_block* b, qv_rt* rt) {
    qv_tensor* a = tensor_in(b, rt, 0);
    if (!a) {
        b->dirty = 0;
        return;
    }
    int64_t axis = qv_block_input_integer(b, rt, 1, 1);
    // An axis the tensor does not have gives length 0 rather than an error.
    int64_t len = axis >= 1 && axis <= a->ndim ? a->shape[axis - 1] : 0;
    qt_release(a);
    output(b, qv_value_integer(len));
}

void eval_numel(qv_block* b, qv_rt* rt) {
    qv_tensor* a = tensor_in(b, rt, 0);
    if (!a) {
        b->dirty = 0;
        return;
    }
    auto n = static_cast<int64_t>(a->numel);
    qt_release(a);
    output(b, qv_value_integer(n));
}

void eval_item(qv_block* b, qv_rt* rt) {
    qv_tensor* a = tensor_in(b, rt, 0);
    if (!a) {
        b->dirty = 0;
        return;
    }
    long long pos = qv_block_input_integer(b, rt, 1, 1);
    // Testing for pos below 1 first keeps a negative number from turning into a huge unsigned one.
    // The position counts through the elements in storage order, whatever the shape.
    if (pos < 1 || static_cast<uint64_t>(pos) > a->numel) {
        quovix_set_error(rt, "elemento %lld não existe (há %zu)", pos,
                         static_cast<size_t>(a->numel));
        qt_release(a);
        b->dirty = 0;
        return;
    }
    // Read before the release, which may free the tensor.
    double x = a->data[pos - 1];
    qt_release(a);
    output(b, qv_value_real(x));
}

void eval_to_list(qv_block* b, qv_rt* rt) {
    qv_tensor* a = tensor_in(b, rt, 0);
    // Both calls report their own errors to rt, so a null node needs no message here.
    qv_json_node* node = a ? qt_to_list(rt, a) : nullptr;
    qt_release(a);
    if (node) {
        qv_block_set_output(b, 0, qv_value_json(node));
        // Drops the reference obtained from qt_to_list once the output has been set.
        qv_json_release(node);
    }
    b->dirty = 0;
}

void eval_to_image(qv_block* b, qv_rt* rt) {
    qv_tensor* a = tensor_in(b, rt, 0);
    if (!a) {
        b->dirty = 0;
        return;
    }
    auto lo = static_cast<float>(qv_block_input_number(b, rt, 1, 0));
    auto hi = static_cast<float>(qv_block_input_number(b, rt, 2, 1));
    // The default of 0 columns is outside the valid range, which makes qt_to_image choose a nearly
    // square grid for a batch.
    int64_t columns = qv_block_input_integer(b, rt, 3, 0);
    qv_image* img = qt_to_image(rt, a, lo, hi, columns);
    qt_release(a);
    if (img) {
        qv_block_set_output(b, 0, qv_value_image(img));
        qv_image_release(img);
    }
    b->dirty = 0;
}

void eval_add(qv_block* b, qv_rt* rt) { binary(b, rt, qt_add); }
void eval_sub(qv_block* b, qv_rt* rt) { binary(b, rt, qt_sub); }
void eval_mul(qv_block* b, qv_rt* rt) { binary(b, rt, qt_mul); }
void eval_div(qv_block* b, qv_rt* rt) { binary(b, rt, qt_div); }
void eval_matmul(qv_block* b, qv_rt* rt) { binary(b, rt, qt_matmul); }

void eval_powk(qv_block* b, qv_rt* rt) {
    auto p = static_cast<float>(qv_block_input_number(b, rt, 1, 2));
    qv_tensor* a = tensor_in(b, rt, 0);
    if (!a) {
        b->dirty = 0;
        return;
    }
    done(b, rt, qt_powk(a, p));
    qt_release(a);
}

void eval_exp(qv_block* b, qv_rt* rt) {
    // A lambda without captures converts to the plain function pointer unary takes, and supplies
    // the operation code that unary has no parameter for.
    unary(b, rt, [](qv_tensor* x) { return qt_unary(x, UN_EXP); });
}
void eval_log(qv_block* b, qv_rt* rt) {
    unary(b, rt, [](qv_tensor* x) { return qt_unary(x, UN_LOG); });
}
void eval_sqrt(qv_block* b, qv_rt* rt) {
    unary(b, rt, [](qv_tensor* x) { return qt_unary(x, UN_SQRT); });
}
void eval_abs(qv_block* b, qv_rt* rt) {
    unary(b, rt, [](qv_tensor* x) { return qt_unary(x, UN_ABS); });
}

void eval_reshape(qv_block* b, qv_rt* rt) {
    uint32_t ndim = 0;
    int32_t shape[QV_TENSOR_MAX_DIMS];
    qv_tensor* a = tensor_in(b, rt, 0);
    // The shape is not read if the tensor failed, so only one error is reported. A length of -1
    // gets through shape_arg and is left to qt_reshape.
    if (!a || !shape_arg(b, rt, 1, &ndim, shape)) {
        qt_release(a);
        b->dirty = 0;
        return;
    }
    done(b, rt, qt_reshape(a, ndim, shape));
    qt_release(a);
}

void eval_transpose(qv_block* b, qv_rt* rt) {
    int32_t x, y;
    // The axes are read before the tensor, so a refused axis leaves no reference to release.
    qv_tensor* a = axis_in(b, rt, 1, 1, &x) && axis_in(b, rt, 2, 1, &y) ? tensor_in(b, rt, 0)
                                                                          : nullptr;
    if (!a) {
        b->dirty = 0;
        return;
    }
    done(b, rt, qt_transpose(a, x, y));
    qt_release(a);
}

void eval_flatten(qv_block* b, qv_rt* rt) { unary(b, rt, qt_flatten); }

void eval_slice(qv_block* b, qv_rt* rt) {
    int32_t axis, start, stop;
    // Only the start is shifted to count from 0; the stop goes through as typed. Elements 2 to 4
    // reach qt_slice as 1 and 4, which names the same elements when the stop is exclusive.
    bool read = axis_in(b, rt, 1, 1, &axis) && axis_in(b, rt, 2, 1, &start) &&
                int_in(b, rt, 3, 1, &stop);
    qv_tensor* a = read ? tensor_in(b, rt, 0) : nullptr;
    if (!a) {
        b->dirty = 0;
        return;
    }
    done(b, rt, qt_slice(a, axis, start, stop));
    qt_release(a);
}

void eval_rows(qv_block* b, qv_rt* rt) {
    int32_t start, stop;
    // The same bounds as in eval_slice, one input earlier because the axis is fixed to the first.
    bool read = axis_in(b, rt, 1, 1, &start) && int_in(b, rt, 2, 1, &stop);
    qv_tensor* a = read ? tensor_in(b, rt, 0) : nullptr;
    if (!a) {
        b->dirty = 0;
        return;
    }
    done(b, rt, qt_slice(a, 0, start, stop));
    qt_release(a);
}

void eval_gather(qv_block* b, qv_rt* rt) { binary(b, rt, qt_gather); }

void eval_concat(qv_block* b, qv_rt* rt) {
    // Only tensor values take part: a number beside a tensor is not stacked onto it.
    qv_value va = qv_block_get_input(b, rt, 0);
    // of_value only looks at the value, so these two pointers are borrowed and, unlike those from
    // tensor_in, must not be released here.
    qv_tensor* a = of_value(va.kind, va.payload);
    qv_value vb = qv_block_get_input(b, rt, 1);
    qv_tensor* c = of_value(vb.kind, vb.payload);
    int32_t axis;
    // The axis is checked even when only one tensor is connected. That tensor is then output as a
    // detached copy, so the block never re-outputs its input.
    if (!axis_in(b, rt, 2, 1, &axis))
        b->dirty = 0;
    else if (a && c)
        done(b, rt, qt_concat(a, c, axis));
    else if (a || c)
        done(b, rt, qt_detach(a ? a : c));
    else {
        quovix_set_error(rt, "concatene precisa de pelo menos um tensor");
        b->dirty = 0;
    }
}

void eval_flip(qv_block* b, qv_rt* rt) {
    int32_t axis;
    qv_tensor* a = axis_in(b, rt, 1, 1, &axis) ? tensor_in(b, rt, 0) : nullptr;
    if (!a) {
        b->dirty = 0;
        return;
    }
    done(b, rt, qt_flip(a, axis));
    qt_release(a);
}

void eval_where(qv_block* b, qv_rt* rt) {
    // Narrowed to float like the elements, so a typed 0.1 becomes the same float an element made
    // from 0.1 holds.
    auto v = static_cast<float>(qv_block_input_number(b, rt, 1, 0));
    qv_tensor* a = tensor_in(b, rt, 0);
    if (!a) {
        b->dirty = 0;
        return;
    }
    done(b, rt, qt_where_eq(a, v));
    qt_release(a);
}

void eval_sum(qv_block* b, qv_rt* rt) {
    unary(b, rt, [](qv_tensor* x) { return qt_sum(x, -1, 0); });
}
void eval_mean(qv_block* b, qv_rt* rt) {
    unary(b, rt, [](qv_tensor* x) { return qt_mean(x, -1, 0); });
}

namespace {

// Reductions along an axis refuse axis 0 rather than reading it as the last one.
void reduce_axis(qv_block* b, qv_rt* rt, qv_tensor* (*fn)(qv_tensor*, int32_t, uint8_t)) {
    int32_t axis;
    if (!int_in(b, rt, 1, 1, &axis)) {
        b->dirty = 0;
        return;
    }
    // Axis 0 would otherwise reach fn as -1, the very argument eval_sum and eval_mean pass for
    // their own reductions.
    if (axis < 1) {
        quovix_set_error(rt, "eixo %d não existe", axis);
        b->dirty = 0;
        return;
    }
    qv_tensor* a = tensor_in(b, rt, 0);
    if (!a) {
        b->dirty = 0;
        return;
    }
    done(b, rt, fn(a, axis - 1, 0));
    qt_release(a);
}

}  // namespace

void eval_sum_axis(qv_block* b, qv_rt* rt) { reduce_axis(b, rt, qt_sum); }
void eval_mean_axis(qv_block* b, qv_rt* rt) { reduce_axis(b, rt, qt_mean); }
void eval_max_axis(qv_block* b, qv_rt* rt) { reduce_axis(b, rt, qt_max); }

void eval_argmax(qv_block* b, qv_rt* rt) {
    int32_t axis;
    // Unlike reduce_axis, this lets axis 0 through, as -1.
    qv_tensor* a = axis_in(b, rt, 1, 1, &axis) ? tensor_in(b, rt, 0) : nullptr;
    if (!a) {
        b->dirty = 0;
        return;
    }
    done(b, rt, qt_argmax(a, axis));
    qt_release(a);
}

void eval_backward(qv_block* b, qv_rt* rt) {
    qv_tensor* a = tensor_in(b, rt, 0);
    // A tensor that does not require gradients is refused with an error. The block has no output:
    // its effect is on the gradients stored in the graph's tensors.
    if (a && !qt_backward(a)) quovix_set_error(rt, "%s", qt_last_error());
    qt_release(a);
    b->dirty = 0;
}

void eval_grad(qv_block* b, qv_rt* rt) {
    qv_tensor* a = tensor_in(b, rt, 0);
    if (!a) {
        b->dirty = 0;
        return;
    }
    qv_tensor* g = qt_alloc_like(a);
    // The gradient is copied, so later passes do not change what this block has put out. A tensor
    // that has no gradient buffer yet skips the copy. The read must come before the release of a.
    if (g && a->grad) std::memcpy(g->data, a->grad, a->numel * sizeof(float));
    qt_release(a);
    done(b, rt, g);
}

void eval_detach(qv_block* b, qv_rt* rt) { unary(b, rt, qt_detach); }

void eval_group(qv_block* b, qv_rt* rt) {
    qt_set_param_group(qv_block_input_text(b, rt, 0));
    b->dirty = 0;
}

void eval_zero_grad(qv_block* b, qv_rt* rt) {
    qt_params_zero_grad(qv_block_input_text(b, rt, 0));
    b->dirty = 0;
}

void eval_param_count(qv_block* b, qv_rt*) {
    output(b, qv_value_integer(static_cast<int64_t>(qt_params_numel())));
}

void eval_params_save(qv_block* b, qv_rt* rt) {
    char path[4096];
    // path_input reports its own failure and stops the chain, so the engine's text is used only
    // for a failed save.
    if (path_input(b, rt, 0, path) && !qt_params_save(path))
        quovix_set_error(rt, "%s", qt_last_error());
    b->dirty = 0;
}

void eval_params_load(qv_block* b, qv_rt* rt) {
    char path[4096];
    if (path_input(b, rt, 0, path) && !qt_params_load(path))
        quovix_set_error(rt, "%s", qt_last_error());
    b->dirty = 0;
}

}  // namespace qvt
