// The section records of Configuration. Their keys come from the tables (settings_shared.def,
// settings.def): one member per key, zero-initialised; defaults are applied at run time from the
// declarations (ApplyDefaults in settings.h). The records that have more than keys are declared
// here on the keys the table gives them: their derived members, filled by resolution and never
// read from files or written, and their operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/schema/audit_log_types.h"
#include "config/schema/saml_types.h"
#include "config/schema/settings_types.h"
#include "config/schema/uri_id_type.h"
#include "util/error.h"
#include "worker/apptypes/app_mode.h"

namespace vmq::config {

// The schema's "64-bit integer"; "integer" keys are std::int64_t as well. The two names only
// keep the declarations readable against the key tables.
using Int64 = std::int64_t;

#define RECORD(T) struct T {
#define RECORD_KEYS(T) struct T##Keys {
#define KEY(field, type, def, fl, doc) type field{};
#define END_RECORD(T) };
#include "config/schema/settings_shared.def"

struct CommonGroupProvisioning : CommonGroupProvisioningKeys {
  // Validate fails when GroupsAutoProvision and GroupsByUniqueId are both on.
  util::Status Validate() const;
};

#define SECTION(T, ...) struct T __VA_OPT__( : __VA_ARGS__) {
#define SECTION_KEYS(T, ...) struct T##Keys __VA_OPT__( : __VA_ARGS__) {
#define KEY(field, type, def, fl, doc) type field{};
#define END_SECTION(T) };
#include "config/schema/settings.def"

struct ServerConfig : ServerConfigKeys {
  // Directories fixed by resolveDataHierarchy; empty before the first resolution.
  const std::string& WorkspaceDir() const { return workspaceDir_; }
  const std::string& KestrowDir() const { return kestrowDir_; }
  const std::string& RLibraryDir() const { return rLibraryDir_; }
  const std::string& JobsDir() const { return jobsDir_; }
  const std::string& PythonPackageCacheDir() const { return pythonPackageCacheDir_; }
  const std::string& PythonEnvironmentCacheDir() const { return pythonEnvironmentCacheDir_; }
  const std::string& PythonEnvironmentLocksDir() const { return pythonEnvironmentLocksDir_; }
  const std::string& GitCacheDir() const { return gitCacheDir_; }
  // JobDir is JobsDir joined with the decimal application id and the key.
  std::string JobDir(std::int64_t appId, const std::string& key) const;

  std::string workspaceDir_;
  std::string kestrowDir_;
  std::string rLibraryDir_;
  std::string jobsDir_;
  std::string pythonPackageCacheDir_;
  std::string pythonEnvironmentCacheDir_;
  std::string pythonEnvironmentLocksDir_;
  std::string gitCacheDir_;
};

struct SQLiteConfig : SQLiteConfigKeys {
  // The database files fixed by resolution; empty before it.
  const std::string& DbPath() const { return databaseFile_; }
  const std::string& InstrumentationDbPath() const { return instrumentationDatabaseFile_; }

  std::string databaseFile_;
  std::string instrumentationDatabaseFile_;
};

struct MetricsConfig : MetricsConfigKeys {
  // GetMetricsURL is the base URL for job metrics: MetricsURL when set, else Server.Address of
  // the current configuration (Config()), else http://127.0.0.1:3939.
  std::string GetMetricsURL() const;
  // GenerateMetricsSecret sets the secret to DatabaseJobMetricsSecret when that is set, else to
  // a new random 20-character text (a letter, then letters and digits).
  void GenerateMetricsSecret();
  // GetMetricsSecret is empty until GenerateMetricsSecret ran.
  const std::string& GetMetricsSecret() const { return metricsSecret_; }

 private:
  // The job metrics secret; only GenerateMetricsSecret writes it.
  std::string metricsSecret_;
};

struct OAuth2Config : OAuth2ConfigKeys {
  // IsGoogle: the issuer is exactly GoogleOIDCIssuer() (the default).
  bool IsGoogle() const;
  // IsOkta: the issuer contains "okta" (case-sensitive).
  bool IsOkta() const;
};

struct ApplicationsConfig : ApplicationsConfigKeys {
  // Directories fixed by resolveDataHierarchy; empty before the first resolution.
  const std::string& AppsDir() const { return appsDir_; }
  const std::string& BookmarksDir() const { return bookmarksDir_; }
  const std::string& BundlesDir() const { return bundlesDir_; }
  const std::string& ImagesDir() const { return imagesDir_; }
  const std::string& OutputDir() const { return outputDir_; }
  const std::string& OverridesDir() const { return overridesDir_; }
  const std::string& ManualOverridesDir() const { return manualOverridesDir_; }
  const std::string& VariantOverridesDir() const { return variantOverridesDir_; }
  // SetOutputDir replaces the document output directory.
  void SetOutputDir(std::string path) { outputDir_ = std::move(path); }
  // IsProhibitedAppMode: the mode's canonical name (AppModeToString, "unknown" outside the
  // known modes) is one of ProhibitedAppModes, compared exactly.
  bool IsProhibitedAppMode(apptypes::AppMode mode) const;

  std::string appsDir_;
  std::string bookmarksDir_;
  std::string imagesDir_;
  std::string bundlesDir_;
  std::string outputDir_;
  std::string overridesDir_;
  std::string manualOverridesDir_;
  std::string variantOverridesDir_;
};

struct LauncherConfig : LauncherConfigKeys {
  // Cluster is the launcher cluster name: "Kubernetes" or "Local".
  std::string Cluster() const { return Kubernetes ? "Kubernetes" : "Local"; }
};

struct MountConfig : MountConfigKeys {
  // Bind mount points fixed by resolveDataHierarchy; empty before the first resolution.
  const std::string& AppDir() const { return appDir_; }
  const std::string& BookmarksDir() const { return bookmarksDir_; }
  const std::string& OutputDir() const { return outputDir_; }
  const std::string& RLibraryDir() const { return rLibraryDir_; }
  const std::string& KestrowDir() const { return kestrowDir_; }
  const std::string& SourcePackageDir() const { return sourcePackageDir_; }
  const std::string& EmptyDir() const { return emptyDir_; }
  const std::string& TempDir() const { return tmpDir_; }
  const std::string& PythonPackageCacheDir() const { return pythonPackageCacheDir_; }
  const std::string& PythonEnvironmentCacheDir() const { return pythonEnvironmentCacheDir_; }
  const std::string& PythonEnvironmentLocksDir() const { return pythonEnvironmentLocksDir_; }
  const std::string& GitCacheDir() const { return gitCacheDir_; }
  const std::string& MetricsDir() const { return metricsDir_; }
  const std::string& JobDir() const { return jobDir_; }

  std::string appDir_;
  std::string bookmarksDir_;
  std::string outputDir_;
  std::string rLibraryDir_;
  std::string kestrowDir_;
  std::string sourcePackageDir_;
  std::string emptyDir_;
  std::string tmpDir_;
  std::string pythonPackageCacheDir_;
  std::string pythonEnvironmentCacheDir_;
  std::string pythonEnvironmentLocksDir_;
  std::string gitCacheDir_;
  std::string metricsDir_;
  std::string jobDir_;
};

struct LogplexConfig : LogplexConfigKeys {
  // IsValid: both Endpoint and Token are set.
  bool IsValid() const { return !Endpoint.empty() && !Token.empty(); }
};

}  // namespace vmq::config
