#include "shell/gtk/context_menu.hpp"

#include <string>
#include <vector>

#include "shell/gtk/window.hpp"
#include "shell/hand_off.hpp"
#include "view/page_tools.hpp"

namespace karvo::shell::gtk {
namespace {

constexpr const char* save_action = "save-chosen-file";
constexpr const char* browser_action = "open-in-browser";

// The window's verdict on following the link as if the user had clicked it.
NavigationVerdict verdict_if_clicked(WindowEntry& entry, const Url& link) {
    auto verdict = NavigationVerdict::Allow;
    if (entry.web.on_navigation) guarded([&] { verdict = entry.web.on_navigation(entry.handle(), {link, true}); });
    return verdict;
}

// What the item saves, when it is one of the engine's saving entries.
const char* saved_by(WebKitContextMenuAction action, WebKitHitTestResult* hit) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return webkit_hit_test_result_get_link_uri(hit);
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return webkit_hit_test_result_get_image_uri(hit);
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return webkit_hit_test_result_get_media_uri(hit);
        default: return nullptr;
    }
}

GAction* action_of(WindowEntry& entry, const char* name) {
    return g_action_map_lookup_action(G_ACTION_MAP(entry.web.menu_actions.get()), name);
}

// The engine's saving entry, made to save through the window's download rule; nothing for a
// window that saves no files.
WebKitContextMenuItem* saving_item(WindowEntry& entry, WebKitContextMenuItem* item, const char* uri) {
    if (!entry.web.on_download || uri == nullptr) return nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* engine = webkit_context_menu_item_get_action(item);
    const char* label = engine ? gtk_action_get_label(engine) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (label == nullptr) return nullptr;
    return webkit_context_menu_item_new_from_gaction(action_of(entry, save_action), label, g_variant_new_string(uri));
}

gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                      WindowEntry* entry) {
    // The engine's items, rebuilt: the list is the menu's own while it changes.
    std::vector<WebKitContextMenuItem*> items;
    for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(node->data)));
    }
    webkit_context_menu_remove_all(menu);
    for (WebKitContextMenuItem* item : items) {
        const auto action = webkit_context_menu_item_get_stock_action(item);
        if (const char* uri = saved_by(action, hit)) {
            if (WebKitContextMenuItem* saving = saving_item(*entry, item, uri))
                webkit_context_menu_append(menu, saving);
        } else {
            webkit_context_menu_append(menu, item);
        }
        // A link whose click the window would hand to the system: handed there when the user says so.
        if (action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK) {
            const char* uri = webkit_hit_test_result_get_link_uri(hit);
            const auto link = Url::parse(uri ? uri : "");
            if (link && verdict_if_clicked(*entry, *link) == NavigationVerdict::HandToSystem) {
                const auto& texts = view::page_texts(entry->owner.language());
                webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(
                                                     action_of(*entry, browser_action), texts.open_in_browser.c_str(),
                                                     g_variant_new_string(link->str().c_str())));
            }
        }
        g_object_unref(item);
    }
    return FALSE;
}

void save_chosen(GSimpleAction*, GVariant* target, WindowEntry* entry) {
    save_chosen_file(*entry, g_variant_get_string(target, nullptr));
}

void open_in_browser(GSimpleAction*, GVariant* target, WindowEntry* entry) {
    // The user chose the entry: the hand-off it offered, as long as the window's rule still gives it.
    const auto link = Url::parse(g_variant_get_string(target, nullptr));
    if (link && verdict_if_clicked(*entry, *link) == NavigationVerdict::HandToSystem) {
        hand_to_system(entry->owner.shell(), *link);
    }
}

}  // namespace

void watch_context_menu(WindowEntry& entry) {
    auto actions = adopt(g_simple_action_group_new());
    auto save = adopt(g_simple_action_new(save_action, G_VARIANT_TYPE_STRING));
    auto browser = adopt(g_simple_action_new(browser_action, G_VARIANT_TYPE_STRING));
    g_action_map_add_action(G_ACTION_MAP(actions.get()), G_ACTION(save.get()));
    g_action_map_add_action(G_ACTION_MAP(actions.get()), G_ACTION(browser.get()));
    entry.connections.connect(save.get(), "activate", &save_chosen, &entry);
    entry.connections.connect(browser.get(), "activate", &open_in_browser, &entry);
    entry.web.menu_actions = std::move(actions);
    entry.connections.connect(entry.view, "context-menu", &context_menu, &entry);
}

}  // namespace karvo::shell::gtk
