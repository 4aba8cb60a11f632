// Every block row of the eleven language libraries, in registration order, with each
// input's and output's name and kind: a renamed, retyped, moved or missing port fails here.
#include "lang_test.h"

#include <iterator>
#include <string>
#include <vector>

namespace {

// One row per type: "Type.Name | in: name:kind, ... | out: name:kind, ...", kinds as the
// port descriptors give them (inputs: 0 any, 1 integer, 2 real, 3 text; outputs: the value
// kind, 0 any, 1 integer, 2 real, 3 text, 6 JSON, 8 result).
const char* const k_rows[] = {
    "Events.WhenRun | in:  | out: ",
    "Control.Repeat | in: vezes:1 | out: ",
    "Control.RepeatUntil | in: condição:1 | out: ",
    "Control.Forever | in:  | out: ",
    "Control.If | in: condição:1 | out: ",
    "Control.IfElse | in: condição:1 | out: ",
    "Control.Code | in: bloco:0 | out: código:6",
    "Control.StackCode | in: bloco:0 | out: código:6",
    "Errors.TryCatch | in:  | out: ",
    "Errors.Try | in:  | out: ",
    "Errors.Raise | in: mensagem:3 | out: ",
    "Errors.Caught | in:  | out: mensagem:3",
    "Errors.Attempt | in: valor:0 | out: resultado:8",
    "Errors.Ok | in: valor:0 | out: resultado:8",
    "Errors.Err | in: erro:0 | out: resultado:8",
    "Errors.IsOk | in: valor:0 | out: é ok:1",
    "Errors.IsErr | in: valor:0 | out: é erro:1",
    "Errors.UnwrapOr | in: resultado:0, padrão:0 | out: valor:0",
    "Errors.Unwrap | in: valor:0 | out: valor:0",
    "Errors.Message | in: valor:0 | out: mensagem:3",
    "Operators.Lt | in: a:0, b:0 | out: resultado:1",
    "Operators.Eq | in: a:0, b:0 | out: resultado:1",
    "Operators.Gt | in: a:0, b:0 | out: resultado:1",
    "Operators.And | in: a:1, b:1 | out: resultado:1",
    "Operators.Or | in: a:1, b:1 | out: resultado:1",
    "Operators.Not | in: a:1 | out: resultado:1",
    "Operators.Random | in: de:0, até:0 | out: valor:0",
    "Math.Add | in: a:2, b:2 | out: result:0",
    "Math.Sub | in: a:2, b:2 | out: result:0",
    "Math.Mul | in: a:2, b:2 | out: result:0",
    "Math.Div | in: a:2, b:2 | out: result:0",
    "Math.Mod | in: a:2, b:2 | out: result:0",
    "Math.Abs | in: n:2 | out: result:0",
    "Math.Max | in: a:2, b:2 | out: result:0",
    "Math.Min | in: a:2, b:2 | out: result:0",
    "Text.Concat | in: a:3, b:3 | out: result:3",
    "Text.Length | in: text:3 | out: result:0",
    "Literal.Integer | in: value:1 | out: out:1",
    "Literal.Real | in: value:2 | out: out:2",
    "Literal.Text | in: value:3 | out: out:3",
    "Number.Div | in: a:2, b:2 | out: numero:0",
    "Number.Pow | in: a:2, b:2 | out: numero:0",
    "Number.Sqrt | in: x:2 | out: numero:0",
    "Number.Round | in: x:2 | out: numero:0",
    "Number.Floor | in: x:2 | out: numero:0",
    "Number.Ceil | in: x:2 | out: numero:0",
    "Number.RoundTo | in: x:2, casas:1 | out: numero:0",
    "Number.Sin | in: x:2 | out: numero:0",
    "Number.Cos | in: x:2 | out: numero:0",
    "Number.Tan | in: x:2 | out: numero:0",
    "Number.Asin | in: x:2 | out: numero:0",
    "Number.Acos | in: x:2 | out: numero:0",
    "Number.Atan | in: x:2 | out: numero:0",
    "Number.Log10 | in: x:2 | out: numero:0",
    "Number.Ln | in: x:2 | out: numero:0",
    "Number.Exp | in: x:2 | out: numero:0",
    "Number.Pi | in:  | out: numero:0",
    "Number.Random | in: a:2, b:2 | out: numero:0",
    "Number.Clamp | in: x:2, min:2, max:2 | out: numero:0",
    "Number.Format | in: x:2, casas:1 | out: texto:3",
    "Number.IsEven | in: x:2 | out: é par?:1",
    "Number.IsPrime | in: x:2 | out: é primo?:1",
    "Number.IsInteger | in: x:2 | out: é inteiro?:1",
    "Number.From | in: valor:0 | out: numero:0",
    "Number.ToBase | in: x:2, base:1 | out: texto:3",
    "Number.FromBase | in: texto:3, base:1 | out: numero:0",
    "String.Upper | in: texto:3 | out: texto:3",
    "String.Lower | in: texto:3 | out: texto:3",
    "String.Sub | in: texto:3, de:1, ate:1 | out: texto:3",
    "String.Letter | in: texto:3, n:1 | out: texto:3",
    "String.Length | in: texto:3 | out: numero:1",
    "String.Find | in: texto:3, trecho:3 | out: numero:1",
    "String.Replace | in: texto:3, trecho:3, por:3 | out: texto:3",
    "String.Trim | in: texto:3 | out: texto:3",
    "String.Repeat | in: texto:3, n:1 | out: texto:3",
    "String.Reverse | in: texto:3 | out: texto:3",
    "String.Split | in: texto:3, separador:3 | out: lista:6",
    "String.Contains | in: texto:3, trecho:3 | out: contém?:1",
    "String.StartsWith | in: texto:3, trecho:3 | out: começa?:1",
    "String.EndsWith | in: texto:3, trecho:3 | out: termina?:1",
    "String.IsNumber | in: texto:3 | out: é número?:1",
    "String.IsEmpty | in: texto:3 | out: vazio?:1",
    "String.From | in: valor:0 | out: texto:3",
    "String.Code | in: texto:3 | out: numero:1",
    "String.FromCode | in: código:1 | out: texto:3",
    "Variables.Set | in: variável:3, valor:0 | out: ",
    "Variables.Change | in: variável:3, valor:0 | out: ",
    "Variables.Get | in: variável:3 | out: valor:0",
    "Variables.DeclareLocal | in: variável:3, valor:0 | out: ",
    "Variables.DeclareGlobal | in: variável:3, valor:0 | out: ",
    "Variables.Delete | in: variável:3 | out: ",
    "List.From | in: lista:0 | out: lista:6",
    "List.Empty | in:  | out: lista:6",
    "List.Of | in: a:0, b:0, c:0 | out: lista:6",
    "List.Range | in: de:1, ate:1 | out: lista:6",
    "List.Add | in: lista:0, item:0 | out: lista:6",
    "List.Insert | in: lista:0, item:0, n:1 | out: lista:6",
    "List.Remove | in: lista:0, n:1 | out: lista:6",
    "List.Replace | in: lista:0, n:1, item:0 | out: lista:6",
    "List.Item | in: lista:0, n:1 | out: item:0",
    "List.Length | in: lista:0 | out: numero:1",
    "List.IndexOf | in: lista:0, item:0 | out: numero:1",
    "List.Contains | in: lista:0, item:0 | out: contém?:1",
    "List.Slice | in: lista:0, de:1, ate:1 | out: lista:6",
    "List.Reverse | in: lista:0 | out: lista:6",
    "List.Sort | in: lista:0 | out: lista:6",
    "List.Join | in: lista:0, separador:3 | out: texto:3",
    "List.Sum | in: lista:0 | out: numero:0",
    "List.Var | in: nome:3 | out: lista:6",
    "List.Push | in: item:0, nome:3 | out: ",
    "List.DeleteAt | in: n:0, nome:3 | out: ",
    "List.Clear | in: nome:3 | out: ",
    "List.InsertAt | in: item:0, n:0, nome:3 | out: ",
    "List.SetAt | in: n:0, nome:3, item:0 | out: ",
    "List.Assign | in: nome:3, lista:0 | out: ",
    "Input.MouseX | in:  | out: numero:0",
    "Input.MouseY | in:  | out: numero:0",
    "Input.MouseDown | in:  | out: pressionado?:1",
    "Input.MouseRight | in:  | out: pressionado?:1",
    "Input.MouseOver | in:  | out: sobre o palco?:1",
    "Input.Wheel | in:  | out: numero:0",
    "Input.KeyPressed | in: tecla:3 | out: pressionada?:1",
    "Input.LastKey | in:  | out: texto:3",
    "Input.Touching | in:  | out: tocando?:1",
    "Input.TouchCount | in:  | out: numero:0",
    "Input.TouchX | in: n:1 | out: numero:0",
    "Input.TouchY | in: n:1 | out: numero:0",
    "Input.HasAccel | in:  | out: tem?:1",
    "Input.Accel | in: eixo:3 | out: numero:0",
    "Input.HasGyro | in:  | out: tem?:1",
    "Input.Gyro | in: eixo:3 | out: numero:0",
    "Input.Timer | in:  | out: numero:0",
    "Input.ResetTimer | in:  | out: ",
    "IO.Print | in: label:3, value:0 | out: ",
    "IO.PrintInt | in: n:1 | out: ",
    "Stage.Clear | in:  | out: ",
    "Stage.Background | in: r:2, g:2, b:2 | out: ",
    "Stage.PenColor | in: r:2, g:2, b:2 | out: ",
    "Stage.PenSize | in: tamanho:2 | out: ",
    "Stage.Line | in: x1:2, y1:2, x2:2, y2:2 | out: ",
    "Stage.Rect | in: x:2, y:2, largura:2, altura:2 | out: ",
    "Stage.Circle | in: x:2, y:2, raio:2 | out: ",
    "Stage.Text | in: texto:3, x:2, y:2 | out: ",
    "Stage.Draw | in: imagem:0, x:2, y:2, escala:2 | out: ",
    "Stage.ImageByName | in: nome:3, x:2, y:2 | out: ",
};

// Joins the ports as name:kind with a comma between them, the kind as its plain number. With no
// ports the result is empty, which is why a row such as "Events.WhenRun | in:  | out: " has two
// spaces after "in:" and ends in a space. Those spaces are part of the comparison and must not be
// trimmed from the table.
std::string ports(const qv_port_desc* p, uint32_t n) {
    std::string out;
    for (uint32_t i = 0; i < n; ++i)
        out += (i ? ", " : "") + std::string(p[i].name) + ":" + std::to_string(p[i].kind);
    return out;
}

// Builds the same text as a table row from a registered type, inputs before outputs. Names and
// kinds are compared as one string, so reordering two ports fails just as renaming one does. This
// format and the table have to change together.
std::string row_of(const qv_type_block* t) {
    return std::string(t->type_name) + " | in: " + ports(t->in_ports, t->n_in) +
           " | out: " + ports(t->out_ports, t->n_out);
}

// Short names of the libraries, used both to build the plug-in path and to label failures. They
// name libraries and not the prefix of the rows: "vector" brings the List rows, and "operators"
// also brings Math, Text and Literal.
const char* const k_words[] = {"events",    "control", "errors", "operators",  "number", "string",
                               "variables", "vector",  "input",  "appearance", "pen"};

// The rows of the eleven libraries in order, registered from their linked copies or
// loaded from their plug-in files.
std::vector<std::string> rows_of(bool from_files) {
    // Must list the libraries in the same order as k_words, because one index k selects from both.
    // A swap would register one library while reporting the name of another, and the linked pass
    // would no longer match the order of the table.
    const qv_lib_desc* linked[] = {
        qv_events_get_library(),     qv_control_get_library(), qv_errors_get_library(),
        qv_operators_get_library(),  qv_number_get_library(),  qv_string_get_library(),
        qv_variables_get_library(),  qv_vector_get_library(),  qv_input_get_library(),
        qv_appearance_get_library(), qv_pen_get_library()};
    // Starts with no libraries, so the rows come only from what the loop adds. A new runtime for
    // each call also keeps the linked copies of one pass from meeting the plug-in files of the
    // other.
    lang::runtime r({});
    std::vector<std::string> rows;
    for (size_t k = 0; k < std::size(k_words); ++k) {
        // Both ways end in the same kind of library handle, so the code below reads the members
        // identically and a difference in rows can only come from the library's source. In the
        // file pass the linked descriptor is left unused.
        qv_library* lib = from_files ? qv_library_load(r.rt, lang::plugin_path(k_words[k]).c_str())
                                     : qv_library_register(r.rt, linked[k]);
        // A non-fatal check that adds the library's name and the runtime's last error. The run
        // then goes on with the remaining libraries, so a single failure still shows what the
        // others contain.
        EXPECT_NE(lib, nullptr) << k_words[k] << ": " << quovix_last_error(r.rt);
        // Testing lib first matters because the check above does not stop on null; a library that
        // failed simply adds no rows. The members are read in the order they were registered,
        // which is the order the table expects.
        for (uint32_t i = 0; lib && i < qv_library_block_count(lib); ++i) {
            const qv_type_block* t = qv_block_as_type(lib->members[i]);
            // A member that is no block type gets a placeholder row instead of being skipped. It
            // keeps its position, so the comparison reports that exact row and the rows after it
            // stay aligned.
            rows.push_back(t ? row_of(t) : "(not a type)");
        }
    }
    // The rows are strings that own their text, so they remain valid after the runtime and its
    // libraries go away at the end of this function.
    return rows;
}

// Compares the whole table twice, once with the linked copies and once with the plug-in files, so
// a plug-in built from different port descriptions fails even when the linked library is right.
// Adding a block means inserting its row at its place of registration and raising the count below.
TEST(LanguageLibraries, EveryRowKeepsItsPortNamesAndKinds) {
    std::vector<std::string> expected(std::begin(k_rows), std::end(k_rows));
    // Fatal, so that an accidental loss or repeat in the table itself is reported as such before
    // any library is loaded. Without it, a row dropped from both the table and a library would
    // pass unnoticed.
    ASSERT_EQ(expected.size(), 145u);
    for (bool from_files : {false, true}) {
        SCOPED_TRACE(from_files ? "plug-in files" : "linked copies");
        std::vector<std::string> actual = rows_of(from_files);
        // Runs to the longer of the two lists, so extra and missing rows are both reported. With
        // 144 actual rows against 145 expected, the last step compares "(none)" with the final
        // row.
        for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
            // Rows are matched by position alone. One row missing in the middle shifts all that
            // follow and makes them fail as well, so the first reported index is the one that
            // points to the cause. The bounds tests keep the shorter list from being read past its
            // end.
            EXPECT_EQ(i < actual.size() ? actual[i] : "(none)",
                      i < expected.size() ? expected[i] : "(none)")
                << "row " << i;
        }
    }
}

}  // namespace
