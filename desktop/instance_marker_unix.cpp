/*
 * Builds a plain QObject that marks nothing and emits nothing.
 */
#include "instance_marker.h"

struct InstanceMarker::Impl {};

InstanceMarker::InstanceMarker(const QString &, QObject *parent) : QObject(parent) {}

InstanceMarker::~InstanceMarker() = default;
