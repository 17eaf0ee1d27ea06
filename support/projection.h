// A model of the picture worked out on its own: the wire-frame sphere turned, placed before the
// eye, put through the perspective and mapped to the client area, as pixel masks to compare with.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace projection {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr std::uint32_t kBackground = 0xccccccu; // the clear colour (0.8, 0.8, 0.8)
inline constexpr std::uint32_t kLine = 0xff0000u;       // the sphere's colour (1, 0, 0)

struct Point3 {
  double x, y, z;
};
// A position in the client area in pixels, y downwards; pixel (i, j) covers [i, i+1) x [j, j+1).
struct Point2 {
  double x, y;
};

// What decides where the sphere lands: the perspective's shape and the viewport.
struct View {
  double aspect;            // of the perspective, width over height
  int width, height;        // of the viewport, which is the whole client area
  double eyeDistance = 4.5; // from the eye to the sphere's centre
  double fovy = 45.0;       // degrees
};

// The wire frame of a unit sphere: each inner stack circle as a closed polygon through the slice
// vertices, each meridian as a chain from pole to pole through the stack vertices.
inline std::vector<std::pair<Point3, Point3>> WireFrame(int slices = 20, int stacks = 20) {
  auto vertex = [&](int stack, int slice) {
    double polar = kPi * stack / stacks, around = 2.0 * kPi * slice / slices;
    return Point3{std::sin(polar) * std::sin(around), std::sin(polar) * std::cos(around),
                  std::cos(polar)};
  };
  std::vector<std::pair<Point3, Point3>> segments;
  for (int stack = 1; stack < stacks; ++stack)
    for (int slice = 0; slice < slices; ++slice)
      segments.emplace_back(vertex(stack, slice), vertex(stack, (slice + 1) % slices));
  for (int slice = 0; slice < slices; ++slice)
    for (int stack = 0; stack < stacks; ++stack)
      segments.emplace_back(vertex(stack, slice), vertex(stack + 1, slice));
  return segments;
}

// The focal factor of the perspective: the cotangent of half the vertical field of view.
inline double Focal(const View &view) {
  return 1.0 / std::tan(view.fovy * kPi / 360.0);
}

// Where a point of the sphere appears once turned about X, moved away from the eye and projected.
inline Point2 Project(const Point3 &point, double angleDegrees, const View &view) {
  double angle = angleDegrees * kPi / 180.0;
  double y = point.y * std::cos(angle) - point.z * std::sin(angle);
  double z = point.y * std::sin(angle) + point.z * std::cos(angle) - view.eyeDistance;
  double f = Focal(view);
  double ndcX = f / view.aspect * point.x / -z;
  double ndcY = f * y / -z;
  return {(ndcX + 1.0) * view.width / 2.0, view.height - (ndcY + 1.0) * view.height / 2.0};
}

// Distance from a point to the segment between two others.
inline double DistanceToSegment(Point2 p, Point2 a, Point2 b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double length2 = dx * dx + dy * dy;
  double t =
      length2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The expected picture: where red may be, where anything but the background may be, and points
// that must have red close by.
struct Model {
  int width = 0, height = 0;
  std::vector<std::uint8_t> redAllowed; // pixel centres near a projected segment
  std::vector<std::uint8_t> silhouette; // the sphere's outline, widened
  std::vector<Point2> samples;          // along every projected segment
  bool RedAllowed(int x, int y) const { return redAllowed[y * width + x] != 0; }
  bool InSilhouette(int x, int y) const { return silhouette[y * width + x] != 0; }
};

// Builds the expected picture of the sphere at an angle for a view.
inline Model BuildModel(const View &view, double angleDegrees, double tolerance = 1.5,
                        double sampleStep = 3.0) {
  Model model;
  model.width = view.width;
  model.height = view.height;
  std::size_t size = static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height);
  model.redAllowed.assign(size, 0);
  model.silhouette.assign(size, 0);
  for (const auto &[from, to] : WireFrame()) {
    Point2 a = Project(from, angleDegrees, view), b = Project(to, angleDegrees, view);
    int left = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - tolerance - 1)));
    int right =
        std::min(view.width - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + tolerance)));
    int top = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - tolerance - 1)));
    int bottom =
        std::min(view.height - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + tolerance)));
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x)
        if (DistanceToSegment({x + 0.5, y + 0.5}, a, b) <= tolerance)
          model.redAllowed[y * view.width + x] = 1;
    double length = std::hypot(b.x - a.x, b.y - a.y);
    int steps = std::max(1, static_cast<int>(std::ceil(length / sampleStep)));
    for (int step = 0; step <= steps; ++step) {
      double t = static_cast<double>(step) / steps;
      Point2 sample{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
      if (sample.x >= 0 && sample.y >= 0 && sample.x < view.width && sample.y < view.height)
        model.samples.push_back(sample);
    }
  }
  // A sphere straight ahead of the eye is seen as a cone of half-angle asin(1 / distance), which
  // the perspective turns into an ellipse about the viewport's centre.
  double radius = Focal(view) * std::tan(std::asin(1.0 / view.eyeDistance));
  double rx = radius / view.aspect * view.width / 2.0 + 2.0 * tolerance;
  double ry = radius * view.height / 2.0 + 2.0 * tolerance;
  for (int y = 0; y < view.height; ++y)
    for (int x = 0; x < view.width; ++x) {
      double dx = (x + 0.5 - view.width / 2.0) / rx, dy = (y + 0.5 - view.height / 2.0) / ry;
      if (dx * dx + dy * dy <= 1.0)
        model.silhouette[y * view.width + x] = 1;
    }
  return model;
}

// A red-dominant pixel, as a red line leaves it.
inline bool IsRed(std::uint32_t pixel) {
  int r = static_cast<int>(pixel >> 16 & 0xff), g = static_cast<int>(pixel >> 8 & 0xff),
      b = static_cast<int>(pixel & 0xff);
  return r >= 0x80 && r - g >= 0x40 && r - b >= 0x40;
}

// How a picture agrees with a model.
struct Fit {
  long red = 0;            // red pixels
  long redOutside = 0;     // red pixels where the model has no line
  long strayOutside = 0;   // pixels other than the background outside the sphere's outline
  long strayInside = 0;    // pixels neither red nor background inside it
  long offRed = 0;         // red-dominant pixels other than pure red: the lines are not blended
  long samples = 0;        // points of the model's lines
  long samplesMatched = 0; // of them, those with a red pixel at most one pixel away
  double Matched() const { return samples ? static_cast<double>(samplesMatched) / samples : 0.0; }
  double Outside() const { return red ? static_cast<double>(redOutside) / red : 0.0; }
  // The picture is the model's: every red pixel on a line, nearly every line drawn, no strays.
  bool Agrees() const {
    return red > 0 && redOutside == 0 && strayOutside == 0 && strayInside == 0 && offRed == 0 &&
           Matched() >= 0.9;
  }
};

// Compares a picture of the client area (anything with width, height and at(x, y)) with a model.
template <typename Image> Fit Compare(const Image &image, const Model &model) {
  Fit fit;
  int width = std::min(image.width, model.width), height = std::min(image.height, model.height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel = image.at(x, y);
      bool red = IsRed(pixel);
      fit.red += red;
      fit.offRed += red && pixel != kLine;
      fit.redOutside += red && !model.RedAllowed(x, y);
      if (!model.InSilhouette(x, y))
        fit.strayOutside += pixel != kBackground;
      else
        fit.strayInside += !red && pixel != kBackground;
    }
  for (const Point2 &sample : model.samples) {
    ++fit.samples;
    int cx = static_cast<int>(sample.x), cy = static_cast<int>(sample.y);
    bool found = false;
    for (int y = std::max(0, cy - 1); y <= std::min(height - 1, cy + 1) && !found; ++y)
      for (int x = std::max(0, cx - 1); x <= std::min(width - 1, cx + 1) && !found; ++x)
        found = IsRed(image.at(x, y));
    fit.samplesMatched += found;
  }
  return fit;
}

// The picture with the colours a screen of fewer bits shows for the grey and the red put
// back to what was drawn.
template <typename Image> Image Snapped(Image image) {
  auto near = [](std::uint32_t pixel, std::uint32_t colour) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((pixel >> shift) & 0xff) - int((colour >> shift) & 0xff)) > 8)
        return false;
    return true;
  };
  for (std::uint32_t &pixel : image.pixels)
    for (std::uint32_t colour : {kBackground, kLine})
      if (near(pixel, colour))
        pixel = colour;
  return image;
}

} // namespace projection
