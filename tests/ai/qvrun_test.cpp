// The plug-in files driven by the headless block runner: a spiral classifier trained from
// blocks alone, and the AI plug-in without the tensor library.
#include <gtest/gtest.h>
#include "../fixtures/shell.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Runs the qvrun program on JSON descriptions of blocks and checks what it prints. Each test hands
// library options and a description to run_qvrun, which goes through a temporary file and a shell
// pipe and returns the output as one text. The tests then search that text for the lines of the
// blocks they evaluated. One trains a small network and reads its accuracy, the other expects an
// error and a result side by side.
std::string plugin(const std::string& name) {
    return std::string(QV_PLUGIN_ROOT) + "/" + name + "/build/lib" + name + ".so";
}

// Standard error is merged into the returned text and the exit status is dropped, so callers judge
// a run by its text alone. A failed popen gives an empty text, in which their searches find
// nothing.
std::string run_qvrun(const std::string& libs, const std::string& description) {
    qvtest::temp_dir dir;  // per process: another run of the suite may be writing beside it
    std::string path = dir / "descricao.json";
    // The unnamed stream closes at the end of this statement, so the description is fully on disk
    // before the program starts.
    std::ofstream(path, std::ios::binary) << description;
    std::string cmd = std::string(QV_BINARY_DIR) + "/qvrun " + libs + " " + path + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(AiQvrun, SpiralClassifierFromBlocks) {
    const int per = 100;
    std::string points, classes;
    // A fixed start value makes the noise, and so the training points, the same in each run.
    uint32_t state = 99;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < per; ++i) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^24 give 0 up to just under 1, so the noise lies between
            // -0.2 and 0.2.
            double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.4;
            // Each class is an arm turned by 4 radians: for c = 1 and i = 50 the radius is 0.5 and
            // the angle 4 + 2 = 6, plus noise.
            double radius = static_cast<double>(i) / per, angle = c * 4.0 + 4.0 * radius + noise;
            char row[64];
            std::snprintf(row, sizeof row, "%s%.6f, %.6f", points.empty() ? "" : "; ",
                          radius * std::sin(angle), radius * std::cos(angle));
            points += row;
            classes += (classes.empty() ? "" : ", ") + std::to_string(c + 1);
        }
    std::string eval = "\"seed\"";
    // Order matters within a step: clear the gradients, run backward, then let Adam update the
    // weights.
    for (int step = 0; step < 400; ++step) eval += ", \"zero\", \"back\", \"adam\"";
    eval += ", \"acc\"";
    std::string description = R"({"blocks": {
      "seed": {"type": "Tensor.Seed", "inputs": [5]},
      "x": {"type": "Tensor.From", "inputs": [")" +
                              points + R"("]},
      "y": {"type": "Tensor.From", "inputs": [")" +
                              classes + R"("]},
      "l1": {"type": "AI.Linear", "inputs": [{"from": "x"}, 64]},
      "r1": {"type": "AI.ReLU", "inputs": [{"from": "l1"}]},
      "l2": {"type": "AI.Linear", "inputs": [{"from": "r1"}, 64]},
      "r2": {"type": "AI.ReLU", "inputs": [{"from": "l2"}]},
      "l3": {"type": "AI.Linear", "inputs": [{"from": "r2"}, 3]},
      "loss": {"type": "AI.CrossEntropy", "inputs": [{"from": "l3"}, {"from": "y"}]},
      "back": {"type": "Tensor.Backward", "inputs": [{"from": "loss"}]},
      "zero": {"type": "Tensor.ZeroGrad", "inputs": [""]},
      "adam": {"type": "AI.Adam", "inputs": ["", 0.01]},
      "acc": {"type": "AI.Accuracy", "inputs": [{"from": "l3"}, {"from": "y"}]}},
      "eval": [)" + eval + "]}";
    std::string out = run_qvrun(
        "--lib " + plugin("quovix-tensor") + " --lib " + plugin("quovix-ai"), description);
    size_t at = out.find("acc.0 ");
    ASSERT_NE(at, std::string::npos) << out.substr(0, 2000);
    size_t colon = out.find(':', at);
    double accuracy = std::atof(out.c_str() + colon + 1);
    EXPECT_GE(accuracy, 0.95) << out.substr(at, 80);
}

TEST(AiQvrun, PluginWithoutTensorLibrary) {
    std::string out = run_qvrun("--lib " + plugin("quovix-ai"), R"({"blocks": {
      "lin": {"type": "AI.Linear", "inputs": ["1, 2", 3]},
      "vocab": {"type": "AI.BpeVocab"}},
      "eval": ["lin", "vocab"]})");
    // The missing tensor library must stop the Linear block with this message, while the
    // vocabulary block in the same run still yields its value.
    EXPECT_NE(out.find("a IA precisa da library quovix-tensor carregada"), std::string::npos)
        << out;
    EXPECT_NE(out.find("vocab.0 número inteiro: 256"), std::string::npos) << out;
}

}  // namespace
