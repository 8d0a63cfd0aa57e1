// TQLVSQLOptimizer: the place for plan rewrites of an operator tree. It
// rewrites nothing yet; the operators build their plans themselves.
#pragma once

namespace qlv {

class TQLVAO;

class TQLVSQLOptimizer {
 public:
  explicit TQLVSQLOptimizer(TQLVAO* ao) : LAO(ao) {}
  void OptimizeAll() {}
  TQLVAO* AO() const { return LAO; }

 private:
  TQLVAO* LAO;  // not owned
};

}  // namespace qlv
