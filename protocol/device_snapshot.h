#pragma once
// Display-ready values of the last configuration read. A field stays empty
// (std::nullopt) until a record sets it.

#include <QString>
#include <cstdint>
#include <optional>

using Text = std::optional<QString>;

// The five user (or factory) parameter bytes as the records hold them, for
// decisions that must not rest on their display texts.
struct ParameterBytes {
    std::optional<std::uint8_t> deviceMode, accSampleRate, accRange, magSampleRate, magResolution;
};

struct DeviceSnapshot {
    Text qv_device_tl_id;
    Text qv_device_prodution_number;
    Text qv_device_pcb_type;
    Text ef_production_date;
    Text qv_time_tl_time_utc;
    // The same moment as Unix seconds: how far the logger's clock runs from
    // the PC's is worked out from it, not from the text.
    std::optional<qint64> logger_time_unix;
    Text qv_firmware_version;
    Text qv_firmware_date;
    Text qv_firmware_desctiption;
    Text qv_bootloader_version;
    Text qv_bootloader_date;
    Text qv_bootloader_firmware_desctiption;
    Text qv_logger_stateactive_standby;
    // The state record's own value (0 standby, 1 logging), for decisions;
    // the text above is for showing.
    std::optional<std::uint8_t> logger_state;
    Text qv_logger_statetemperature;
    Text qv_logger_state_main_voltage;
    // The facts behind three of the texts above: the battery in millivolts,
    // the firmware version as major << 16 | minor << 8 | patch.
    std::optional<int> main_voltage_mv;
    std::optional<std::uint32_t> firmware_version_number;

    Text qv_factory_parameter_device_mode;
    Text qv_factory_parameter_acc_sample_rate;
    Text qv_factory_parameter_acc_range_select;
    Text qv_factory_parameter_mag_sample_rate;
    Text qv_factory_parameter_mag_resolution;
    Text qv_factory_parameter_start_time;

    Text qv_user_parameter_device_mode;
    Text qv_user_parameter_acc_sample_rate;
    Text qv_user_parameter_acc_range_select;
    Text qv_user_parameter_mag_sample_rate;
    Text qv_user_parameter_mag_resolution;
    Text qv_user_parameter_start_time; // no record sets it

    ParameterBytes factory_parameter_bytes;
    ParameterBytes user_parameter_bytes;

    // Reset and interrupt counters.
    Text iwrc, porc, wwrc, brrc, srrc, ewrc, eprc;
    Text nmic, hfic, mfic, bfic, ufic, svcc, psvic;

    // Written sectors per sensor (index = sensor number); sensor3 is never set.
    Text sensor1, sensor2, sensor3, sensor4, sensor5;

    // Block counts as reported, for the start-block spin box maxima.
    std::optional<std::uint32_t> acc_block_count, mag_block_count, light_block_count,
        temp_block_count;
    // The pressure sensor's, which no grid row shows: what an erase of all
    // data destroys besides the rest.
    std::optional<std::uint32_t> pressure_block_count;

    // Memory geometry: survives a reset (see resetForNewWindow).
    std::optional<std::uint32_t> mem_sector_nr;
    std::optional<std::uint16_t> mem_sector_size;

    // Forget everything a rebuilt window must not show; the memory geometry
    // is kept on purpose.
    void resetForNewWindow()
    {
        const auto nr = mem_sector_nr;
        const auto size = mem_sector_size;
        *this = DeviceSnapshot();
        mem_sector_nr = nr;
        mem_sector_size = size;
    }
};
