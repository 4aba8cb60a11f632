/* Quovix host API: the functions the program exports to block libraries and
 * modules, grouped by family. Plug-ins include this one header. */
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
