// geometry/shapes.h: where a straight path x + v t enters and leaves a box, a cylinder
// (axis y) or a sphere centred on the origin, and where it crosses a plane.
// Times are in the path's units (s for m/s); negative times lie behind. No state, no
// allocation.
#ifndef ONDRIX_GEOMETRY_SHAPES_H
#define ONDRIX_GEOMETRY_SHAPES_H

#include "runtime/run.h"

// 1 when strictly inside the rectangle of xwidth x yheight centred on the origin, else 0.
int inside_rectangle(double x, double y, double xwidth, double yheight);

// Box of dx x dy x dz. 1 with t_in <= t_out, or 0 (miss) with the outputs untouched. A
// crossing exactly at time 0 (start on a face) does not count: the other is paired with 0.
int box_intersect(double* t_in, double* t_out, double x, double y, double z, double vx, double vy,
                  double vz, double dx, double dy, double dz);

// Cylinder of `radius` around y, y in [-height/2, height/2]. 0: miss (after a sideways
// miss both outputs are 0, otherwise untouched). Else 1 + 2 (enters through the top)
// or 4 (bottom) + 8 (leaves through the top) or 16 (bottom). A path parallel to the axis
// outside the radius misses.
int cylinder_intersect(double* t_in, double* t_out, double x, double y, double z, double vx,
                       double vy, double vz, double radius, double height);

// The two above for the path of a ray (its position and velocity), with the sizes in an
// array (box: dx, dy, dz; cylinder: radius, height) and t = {t_in, t_out}: the same
// results, the arguments passed in fewer registers.
int box_intersect_ray(const NeutronState& s, const double size[3], double t[2]);
int cylinder_intersect_ray(const NeutronState& s, const double size[2], double t[2]);

// Sphere of `radius`. 1 with both times, or 0 (miss, also for zero velocity) with the
// outputs untouched.
int sphere_intersect(double* t_in, double* t_out, double x, double y, double z, double vx,
                     double vy, double vz, double radius);

// Plane through (wx, wy, wz) with normal (nx, ny, nz). 0 when the path is parallel (output
// untouched), 1 when t >= 0, -1 when t < 0.
int plane_intersect(double* t, double x, double y, double z, double vx, double vy, double vz,
                    double nx, double ny, double nz, double wx, double wy, double wz);

#endif
