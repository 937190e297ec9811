// Distance and penetration tests behind the ground contacts: a wheel (a torus: a centre circle of
// radius R about the axle, swept by a tube of radius r) or a sphere against one triangle.
// Everything is single precision on 3-float vectors; the functions are pure.
//
// A triangle is three vertices T0, T1, T2; its normal n = (T1 - T0) x (T2 - T0), not normalised,
// points out of the ground. A depth > 0 means contact; the normal is the direction in which the
// wheel or sphere must be pushed.
#pragma once

// The point of the circle (centre c, axis a, radius R) nearest to p; a p on or next to the axis
// takes a fixed fallback direction, so the result is always on the circle.
void closest_point_on_circle(float out[3], const float c[3], const float a[3], float R, const float p[3]);

// Where the line p + t d meets the plane through q with normal m: 1, or 0 with out = p when the
// line is parallel to the plane.
int intersect_line_plane(float out[3], const float p[3], const float d[3], const float q[3], const float m[3]);

// The circle point nearest to the given point, then moved by r against u (in place).
void closest_point_on_torus(float point[3], const float u[3], const float c[3], const float a[3], float R,
                            float r);

// The five coefficients (t^0 first) of the quartic whose roots are the parameters t at which the
// distance from T0 + t (T1 - T0) to the circle (c, a, R) is stationary.
void ring_edge_quartic(float coef[5], const float c[3], const float a[3], float R, const float T0[3],
                       const float T1[3]);

// Distance from the circle (c, a, R) to the nearest edge of the triangle, or to the nearest vertex's
// distance to the ring's disc, with its contact point and (not normalised) normal; n is the
// triangle's normal.
float ring_triangle_edges(float point[3], float normal[3], const float c[3], const float a[3], float R,
                          float r, const float tri[3][3], const float n[3]);

// Penetration depth of the wheel (centre c, unit axle a, ring R, tube r) into the triangle, with the
// contact point and normal (not always unit). An axle along the triangle's normal takes any
// direction in the wheel's plane as its deepest. A zero-area triangle, a zero axle, or any
// non-finite input or result is no contact (depth 0, normal (0, 1, 0)).
float wheel_triangle_depth(float point[3], float normal[3], const float c[3], const float a[3], float R, float r,
                           const float tri[3][3]);

// wheel_triangle_depth where that is above at_least (>= 0); where it is certainly not, at most
// at_least or 0 (point and normal then unspecified), skipping the costly edge test for triangles
// beside or below the tire's reach or provably no deeper than at_least.
float wheel_triangle_contact(float point[3], float normal[3], const float c[3], const float a[3], float R, float r,
                             const float tri[3][3], float at_least = 0);

// Penetration depth of the sphere (centre c, radius r) into the triangle, with the contact point and
// unit normal; outside an edge, measured to the nearest point of the border. Degenerate or
// non-finite cases as for the wheel.
float sphere_triangle_depth(float point[3], float normal[3], const float c[3], float r, const float tri[3][3]);
