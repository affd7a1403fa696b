/*
 * Answers from a loaded Configuration without changing it; both file functions rely on
 * sourceFiles_ holding the migration file first.
 */
#include "config/special_action.h"

namespace config {

SpecialAction RequestedAction(const Configuration& cfg) {
  if (!cfg.generateFile_.empty()) return SpecialAction::GenerateConfig;
  if (cfg.encryptingValue_) return SpecialAction::EncryptValue;
  if (cfg.appendMigration_) return SpecialAction::AppendMigration;
  return SpecialAction::None;
}

std::vector<std::string> MainConfigFiles(const Configuration& cfg) {
  // With an empty list, begin() + 1 below would be undefined behaviour; {"m", "a", "b"} yields
  // {"a", "b"}.
  if (cfg.sourceFiles_.size() < 2) return {};
  return std::vector<std::string>(cfg.sourceFiles_.begin() + 1, cfg.sourceFiles_.end());
}

std::string MigrationFile(const Configuration& cfg) {
  return cfg.sourceFiles_.empty() ? std::string() : cfg.sourceFiles_.front();
}

}  // namespace config
