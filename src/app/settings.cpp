#include "app/settings.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace karvo::app {
namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::optional<double> finite_number(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<WindowBounds> load_window_settings(const std::filesystem::path& settings_path,
                                                 const std::optional<std::filesystem::path>& fallback_path) {
    auto bytes = read_file(settings_path);
    if (!bytes && fallback_path) bytes = read_file(*fallback_path);
    if (!bytes) return std::nullopt;

    const auto document = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto bounds = document.find("bounds");
    if (bounds == document.end() || !bounds->is_object()) return std::nullopt;

    const auto width = finite_number(*bounds, "width");
    const auto height = finite_number(*bounds, "height");
    if (!width || !height || *width < 400 || *height < 300) return std::nullopt;

    WindowBounds result;
    result.width = *width;
    result.height = *height;
    result.x = finite_number(*bounds, "x");
    result.y = finite_number(*bounds, "y");
    const auto maximized = bounds->find("maximized");
    result.maximized = maximized != bounds->end() && maximized->is_boolean() && maximized->get<bool>();
    return result;
}

}  // namespace karvo::app
