// Uses both halves of the library through the umbrella header, as a device module does. Given a
// version, it also checks that the headers it compiled against are that version.
#include <stdio.h>
#include <string.h>

#include <oxmDevCommon.h>

int main(int argc, char** argv) {
    IOxdPropertyIdList* list = oxd_create_property_id_list();
    if (list == nullptr) return 1;
    OxdPropertyId id{7};
    bool ok = list->add_tail(&id) == OXD_OK && list->get_count() == 1;
    list->destroy();

    COxdSNMPSetting* setting = new COxdSNMPSetting();
    setting->set_type(OXD_TYPE_SNMP_COMMUNITY);
    setting->get_default_setting()->set_read_community("public");
    ok = ok && setting->set_read_community("") == OXD_OK;
    void* view = nullptr;
    ok = ok && setting->get_interface(OXD_IID_SNMP_COMMUNITY_SETTING, &view) == OXD_OK;
    setting->destroy();

    static_assert(OXD_VERSION == OXD_VERSION_MAJOR * 10000 + OXD_VERSION_MINOR * 100 +
                                     OXD_VERSION_PATCH,
                  "OXD_VERSION is made of its parts");
    if (argc > 1 && strcmp(argv[1], OXD_VERSION_STRING) != 0) {
        fprintf(stderr, "consumer: headers say %s, the package says %s\n", OXD_VERSION_STRING,
                argv[1]);
        ok = false;
    }
    puts(ok ? "consumer: ok" : "consumer: FAILED");
    return ok ? 0 : 1;
}
