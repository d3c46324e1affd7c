// What the program calls itself, and the deployment's fixed names.
#pragma once

#include <string_view>

namespace vorn {

inline constexpr std::string_view kProductName = "MorvaneCloudMonitor";
inline constexpr std::string_view kAppVersion = "1.1.7";
inline constexpr std::string_view kDescription = "Morvane Cloud monitor";
// The names dialogs and window titles show.
inline constexpr std::string_view kLongName = "OZM Morvane Cloud monitor";
inline constexpr std::string_view kShortName = "Morvane Cloud monitor";
// Names the application's folders (configuration, local data, logs).
inline constexpr std::string_view kAppIdentifier = "com.zentariozm.morvane.monitor";
// The executable's file name in the program folder.
inline constexpr std::string_view kExecutableName = "morvane-cloud-monitor";
// Beside the executable: every start but a plain get-credentials or --version
// runs from it.
inline constexpr const char* kAppModuleName = "libmorvane-app.so";
// The label of the window that shows the interface and the monitor.
inline constexpr std::string_view kMainWindowLabel = "main";

// The service's deployment names. A monitor lives at
//   <name>.<region>.<kMonitorDomain>              (production)
//   <name>.<region>.<stage>.<kMonitorDomain>      (a development stage)
// and its management API at
//   <kManagementHostPrefix>.<region>.<kCloudDomain>                   (production)
//   <stage>.<kDevelopmentHostFragment>.<region>.<kCloudDomain>        (development)
inline constexpr std::string_view kMonitorDomain = "morvanecloud.ozm.com";
inline constexpr std::string_view kMonitorDomainFirstLabel = "morvanecloud";
inline constexpr std::string_view kManagementHostPrefix = "morvane";
inline constexpr std::string_view kDevelopmentHostFragment = "morvane";
inline constexpr std::string_view kManagementLabel = "management";
inline constexpr std::string_view kCloudDomain = "ozmapis.com";

}  // namespace vorn
