// Uses both halves of the library through the umbrella header, as a device module does.
#include <stdio.h>

#include <oxmDevCommon.h>

int main() {
    IOxdPropertyIdList* list = oxd_create_property_id_list();
    if (list == nullptr) return 1;
    OxdPropertyId id{7};
    int ok = list->add_tail(&id) == 0 && list->get_count() == 1;
    list->destroy();

    COxdSNMPSetting* setting = new COxdSNMPSetting();
    setting->set_type(OXD_TYPE_SNMP_COMMUNITY);
    setting->get_default_setting()->set_read_community("public");
    ok = ok && setting->set_read_community("") == 0;
    void* view = nullptr;
    ok = ok && setting->get_interface(OXD_IID_SNMP_COMMUNITY_SETTING, &view) == 0;
    setting->destroy();

    puts(ok ? "consumer: ok" : "consumer: FAILED");
    return ok ? 0 : 1;
}
