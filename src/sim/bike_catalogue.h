// The built-in, read-only table of the bikes a rider can ride: geometry, masses, suspension
// ranges, gearing, torque curves, the rider's rest pose and skeleton, and the asset data names.
#pragma once

#include <cstdint>

// Points on each torque curve, 500 rpm apart from 0 rpm.
inline constexpr int torque_curve_points = 50;
// Gears a bike can have; an entry <= 0 in gear_ratios means the bike has no such gear.
inline constexpr int gear_count = 6;
// Rest points of the rider body model passed to its deformation.
inline constexpr int bone_point_count = 9;

// One wheel of a bike: axle position and tire and hub sizes (ft, slugs).
struct wheel_block {
    float position[3];   // axle, in the rest pose
    float ring_radius;   // radius of the tire's centre line around the axle
    float tube_radius;   // tire cross-section radius; outer radius = ring + tube
    float tire_mass;
    float hub_radius;
    float hub_mass;
};

// One catalogue row: everything that makes one bike model different. Positions are in feet in
// the rest pose on level ground (x right, y up, the bike facing -z); masses in slugs.
struct bike_info {
    const char* name;                  // catalogue key, e.g. "crf250(2009)"
    wheel_block front_wheel;
    wheel_block rear_wheel;
    float frame_position[3];
    float frame_mass;
    float frame_box[3];                // width, height, length of the frame's box of mass
    float fork_upper_position[3];      // triple clamps and bar; top of the steering axis
    float swingarm_position[3];
    float swingarm_pivot[3];
    float fork_lower_position[3];      // sliders and axle; bottom of the steering axis
    float fork_leg_spacing, fork_leg_length, fork_mass;
    float fork_spring_min, fork_spring_max;        // lbf/ft
    float fork_preload_min, fork_preload_max;      // ft
    float fork_oil_level_min, fork_oil_level_max;  // ft of air gap (the range runs downward)
    float fork_compression_base, fork_rebound_base;  // lbf per ft/s
    float fork_travel;                 // slider stops -fork_travel .. 0
    float swingarm_mass;
    float shock_spring_min, shock_spring_max;
    float shock_preload_min, shock_preload_max;
    float shock_compression_base, shock_rebound_base;
    float swingarm_max_angle;          // pivot stops -swingarm_max_angle .. 0 (radians)
    float linkage_ratio_extended, linkage_ratio_compressed;  // shock travel per radian
    float primary_ratio;
    float countershaft_teeth;          // whole numbers stored as floats
    float rear_sprocket_teeth;
    float gear_ratios[gear_count];     // first gear first; <= 0 = no such gear
    float engine_inertia;              // slug·ft²
    float torque_closed[torque_curve_points];  // lbf·ft at closed throttle, entry i at i × 500 rpm
    float torque_open[torque_curve_points];    // lbf·ft at full throttle
    float shift_down_rpm, shift_up_rpm;
    float limit_rpm;
    int32_t two_stroke;                // 1 for the two-stroke bikes
    float rider_slide_axis[3];
    float rider_position[3];           // rider body's rest position
    float rider_slide_min, rider_slide_max;
    float rider_mass;
    // Asset data names, in this order.
    const char* frame_model;
    const char* frame_shape;
    const char* bike_texture;          // default bike graphics
    const char* fork_upper_model;
    const char* fork_upper_shape;
    const char* fork_lower_model;
    const char* fork_lower_shape;
    const char* swingarm_model;
    const char* swingarm_shape;
    const char* front_wheel_model;
    const char* front_wheel_shape;
    const char* rear_wheel_model;
    const char* rear_wheel_shape;
    const char* wheel_texture;         // default wheel texture
    const char* head_model;
    const char* head_texture;          // default helmet texture
    const char* body_model;
    const char* body_fp_model;         // first-person rider body
    const char* rider_shape;
    const char* body_texture;          // default riding-gear texture
    const char* side_plates_model;
    const char* front_plate_model;
    const char* rider_plate_model;
    // Rider skeleton: rider-body, upper-fork and frame coordinates; left point (negative x) first.
    float head_point[3];
    float shoulder_points[2][3];
    float hip_points[2][3];
    float grip_points[2][3];           // upper fork body
    float peg_points[2][3];            // frame body
    float upper_arm_length, forearm_length, thigh_length, shin_length;
    const float (*bone_points)[3];     // shared table of bone_point_count rest points
    int32_t reserved[4];               // zero; not copied into a rider
};

// The rows, NULL-terminated, in search order.
extern const bike_info* const bike_info_list[];
// Rows in bike_info_list.
inline constexpr int bike_info_count = 18;

// The row whose name equals the text exactly (case-sensitive), first in list order; NULL when
// none or when name is NULL.
const bike_info* bike_info_find(const char* name);
// The row create_rider uses for a name that is not in the list: the first row containing "125"
// when the name contains "125", else the first row containing "250f", else row 0.
const bike_info* bike_info_fallback(const char* name);

// Fork spring at fraction x of its range, in kg/mm per fork leg.
float bike_fork_spring_rate_display(const bike_info* row, float x);
// Shock spring at fraction x of its range, in kg/mm.
float bike_shock_spring_rate_display(const bike_info* row, float x);
// Fork preload at fraction x of its range, in mm.
float bike_fork_preload_display(const bike_info* row, float x);
// Shock preload at fraction x of its range, in mm.
float bike_shock_preload_display(const bike_info* row, float x);
// Fork oil level (air gap) at fraction x of its range, in mm.
float bike_fork_oil_level_display(const bike_info* row, float x);
// Countershaft (front sprocket) teeth.
float bike_countershaft_teeth(const bike_info* row);
// Rear sprocket teeth.
float bike_rear_sprocket_teeth(const bike_info* row);
