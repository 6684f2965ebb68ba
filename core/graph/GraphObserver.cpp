#include "GraphObserver.h"

GraphObserver* graphObserver = nullptr;

GraphObserver::~GraphObserver() = default;
