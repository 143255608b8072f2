// The COM ports as Windows lists them: the devices SetupAPI knows (with what
// it knows of them), then the ports only the registry's SERIALCOMM map and
// the DOS device names know (virtual ports of some drivers; every port under
// Wine), sorted by number.
#include "port_list.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <vector>

namespace {

// The class of serial and parallel ports, and the interface of COM ports
// (devguid.h, ntddser.h), spelled out: they are needed as values only.
const GUID CLASS_PORTS = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID INTERFACE_COMPORT = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

QString fromWide(const wchar_t *text, int length = -1)
{
    return length < 0 ? QString::fromWCharArray(text) : QString::fromWCharArray(text, length);
}

// A string property of a device; empty when it has none.
QString deviceProperty(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property)
{
    DWORD type = 0;
    DWORD size = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0 || (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ))
        return QString();
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE *>(buffer.data()),
                                           size, nullptr))
        return QString();
    return fromWide(buffer.data());
}

// Every string of a REG_MULTI_SZ property (the hardware IDs).
QStringList deviceMultiProperty(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property)
{
    DWORD type = 0;
    DWORD size = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0 || type != REG_MULTI_SZ)
        return {};
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE *>(buffer.data()),
                                           size, nullptr))
        return {};
    QStringList out;
    for (const wchar_t *p = buffer.data(); *p; p += wcslen(p) + 1)
        out << fromWide(p);
    return out;
}

// The port name ("COM5") the device's driver keeps in its registry key.
QString portName(HDEVINFO set, SP_DEVINFO_DATA &device)
{
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE)
        return QString();
    wchar_t name[256] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    QString out;
    if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &size) == ERROR_SUCCESS
        && type == REG_SZ)
        out = fromWide(name);
    RegCloseKey(key);
    return out;
}

QString instanceId(DEVINST instance)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return QString();
    return fromWide(id);
}

bool listed(const QList<PortDescription> &ports, const QString &name)
{
    return std::any_of(ports.begin(), ports.end(),
                       [&](const PortDescription &p) { return p.name.compare(name, Qt::CaseInsensitive) == 0; });
}

// A COM port is opened, and named by a person, by its name ("COM5"); the
// device path under it ("\\.\COM5") is the opening's business.
PortDescription bareComPort(const QString &name)
{
    PortDescription p;
    p.name = name;
    p.path = name;
    return p;
}

void addSetupApiPorts(QList<PortDescription> &ports, const GUID &guid, DWORD flags)
{
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const QString name = portName(set, device);
        // The class of ports holds the printer ports too.
        if (name.isEmpty() || name.startsWith(QLatin1String("LPT"), Qt::CaseInsensitive) || listed(ports, name))
            continue;
        PortDescription p = bareComPort(name);
        p.description = deviceProperty(set, device, SPDRP_FRIENDLYNAME);
        if (p.description.isEmpty())
            p.description = deviceProperty(set, device, SPDRP_DEVICEDESC);
        p.manufacturer = deviceProperty(set, device, SPDRP_MFG);
        // A USB adapter's own serial number is in its instance ID, or in its
        // parent's when a driver of the maker's own puts the port below it.
        const QString own = instanceId(device.DevInst);
        DEVINST parent = 0;
        const QString parentId =
            CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS ? instanceId(parent) : QString();
        p.usbId = usbIdOfComDevice(own, deviceMultiProperty(set, device, SPDRP_HARDWAREID), parentId);
        if (!p.usbId.isEmpty()) {
            p.serialNumber = usbSerialFromInstanceId(own);
            if (p.serialNumber.isEmpty())
                p.serialNumber = usbSerialFromInstanceId(parentId);
        }
        ports.append(p);
    }
    SetupDiDestroyDeviceInfoList(set);
}

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: one value a port, its data the name.
void addSerialCommPorts(QList<PortDescription> &ports)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[512];
        DWORD valueNameLength = sizeof valueName / sizeof valueName[0];
        wchar_t data[256] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = RegEnumValueW(key, i, valueName, &valueNameLength, nullptr, &type,
                                     reinterpret_cast<BYTE *>(data), &dataSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const QString name = fromWide(data).trimmed();
        if (!name.isEmpty() && !listed(ports, name))
            ports.append(bareComPort(name));
    }
    RegCloseKey(key);
}

// The DOS device names "COMn".
void addDosDevicePorts(QList<PortDescription> &ports)
{
    std::vector<wchar_t> buffer(16384);
    DWORD length = 0;
    while ((length = QueryDosDeviceW(nullptr, buffer.data(), DWORD(buffer.size()))) == 0) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() > (1u << 22))
            return;
        buffer.resize(buffer.size() * 2);
    }
    for (const wchar_t *p = buffer.data(); p < buffer.data() + length && *p; p += wcslen(p) + 1) {
        const QString name = fromWide(p);
        bool digits = name.size() > 3;
        for (int i = 3; i < name.size(); ++i)
            digits = digits && name.at(i) >= QLatin1Char('0') && name.at(i) <= QLatin1Char('9');
        if (digits && name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) && !listed(ports, name))
            ports.append(bareComPort(name.toUpper()));
    }
}

} // namespace

QList<PortDescription> systemPorts()
{
    QList<PortDescription> ports;
    addSetupApiPorts(ports, CLASS_PORTS, DIGCF_PRESENT);
    addSetupApiPorts(ports, INTERFACE_COMPORT, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    addSerialCommPorts(ports);
    addDosDevicePorts(ports);
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortDescription &a, const PortDescription &b) { return comPortLess(a.name, b.name); });
    return ports;
}
