/*
 * Picks the one-off task a Request asks for and splits its sourceFiles by position.
 */
#include "config/schema/option_task.h"

namespace vmq::config {

OptionTask RequestedTask(const Request& request) {
  if (!request.generateFile.empty()) return OptionTask::GenerateConfig;
  if (request.encryptingValue) return OptionTask::EncryptValue;
  if (request.appendMigration) return OptionTask::AppendMigration;
  return OptionTask::None;
}

std::vector<std::string> MainConfigFiles(const Request& request) {
  // Entry 0 is the migration file, so {m, a, b} gives {a, b} and a lone entry gives nothing.
  if (request.sourceFiles.size() < 2) return {};
  return std::vector<std::string>(request.sourceFiles.begin() + 1, request.sourceFiles.end());
}

std::string MigrationFile(const Request& request) {
  return request.sourceFiles.empty() ? std::string() : request.sourceFiles.front();
}

}  // namespace vmq::config
