/* Quovix host API: the functions the program exports to block libraries and
 * modules, grouped by family. Plug-ins include this one header.
 *
 * Failures are returned (false, null, -1, an Err result) and never thrown; the text
 * that says why goes to exactly one of these channels, named in each family's comment:
 *
 *   channel                    read with                  used by
 *   runtime error text         quovix_last_error(rt)      block evaluation (a block's own
 *                                                         failure, cycles), block creation,
 *                                                         qv_library_register / _load, the
 *                                                         graphics main loop; cleared with
 *                                                         quovix_clear_error
 *   caught error text          quovix_caught_error(rt)    the error a try block hands to
 *                                                         its catch body
 *   module manager text        qv_api_last_error()        qv_api_load / _reload / _code_*,
 *                                                         hot reload; qv_libman_last_error()
 *                                                         likewise for the library manager
 *   a library's own text       qv_<word>_last_error()     functions a library exports to the
 *                                                         program or other libraries
 *                                                         (qv_environ_import_csv, qv_regex_*,
 *                                                         the tensor record's last_error ...);
 *                                                         one buffer per library, valid until
 *                                                         its next call
 *   the caller's buffer        the buffer passed in       qv_json_parse (error text),
 *                                                         qv_path_resolve (null when the
 *                                                         path does not fit: the caller
 *                                                         reports it), every *_to_text
 *   an Err result value        qv_value_is_err(v)         blocks that hand errors on as data
 *   standard error             the terminal               only where no runtime or caller
 *                                                         can hold a text: the program's and
 *                                                         qvrun's start-up, loading a graphics
 *                                                         backend, the SDL2 backend's start
 *
 * Allocation failures and refused sizes (qv_alloc, qv_image_new ...) return null with
 * no text; the caller says why in its own channel. */
#ifndef QUOVIX_H
#define QUOVIX_H

#include "quovix/core.h"
#include "quovix/draw.h"
#include "quovix/input.h"
#include "quovix/graphics.h"
#include "quovix/json.h"
#include "quovix/meta.h"
#include "quovix/modules.h"
#include "quovix/plugin.h"
#include "quovix/sdl2.h"
#include "quovix/stage.h"
#include "quovix/vars.h"

#endif
