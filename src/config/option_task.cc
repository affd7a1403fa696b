/*
 * Answers from what the last Load left in the record: the first source file counts as the
 * migration file and the rest as main files, so {m, a, b} gives "m" and {a, b}.
 */
#include "config/option_task.h"

namespace vmq::config {

OptionTask RequestedTask(const Configuration& cfg) {
  if (!cfg.generateFile_.empty()) return OptionTask::GenerateConfig;
  if (cfg.encryptingValue_) return OptionTask::EncryptValue;
  if (cfg.appendMigration_) return OptionTask::AppendMigration;
  return OptionTask::None;
}

std::vector<std::string> MainConfigFiles(const Configuration& cfg) {
  // This also keeps begin() + 1 below within range when no file was read.
  if (cfg.sourceFiles_.size() < 2) return {};
  return std::vector<std::string>(cfg.sourceFiles_.begin() + 1, cfg.sourceFiles_.end());
}

std::string MigrationFile(const Configuration& cfg) {
  return cfg.sourceFiles_.empty() ? std::string() : cfg.sourceFiles_.front();
}

}  // namespace vmq::config
