#pragma once

// A program home applied to this process itself, and so to every child it starts afterwards: for
// the demo, the system world and the long runs, which start their peers in many ways. Whatever an
// orderly stop missed is ended before the files go.

#include <memory>
#include <vector>

#include "testkit/base/scoped_env.hpp"
#include "testkit/home/program_home.hpp"

namespace perivane::testing {

class Sandbox : public ProgramHome {
 public:
  Sandbox();
  ~Sandbox();

 private:
  void set(const char* name, const char* value);

  std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

}  // namespace perivane::testing
