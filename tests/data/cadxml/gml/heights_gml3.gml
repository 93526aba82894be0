<?xml version="1.0" encoding="utf-8" ?>
<ogr:FeatureCollection
     xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
     xsi:schemaLocation="http://ogr.maptools.org/ heights_gml3.xsd"
     xmlns:ogr="http://ogr.maptools.org/"
     xmlns:gml="http://www.opengis.net/gml">
  <gml:boundedBy><gml:Envelope srsDimension="3" srsName="urn:ogc:def:crs:EPSG::4326"><gml:lowerCorner>0 0 -11.75</gml:lowerCorner><gml:upperCorner>47.5 16.0 405.75</gml:upperCorner></gml:Envelope></gml:boundedBy>
                                                                                                                                         
  <ogr:featureMember>
    <ogr:things gml:id="things.0">
      <gml:boundedBy><gml:Envelope srsDimension="3" srsName="urn:ogc:def:crs:EPSG::4326"><gml:lowerCorner>47.125 15.25 405.75</gml:lowerCorner><gml:upperCorner>47.125 15.25 405.75</gml:upperCorner></gml:Envelope></gml:boundedBy>
      <ogr:geometryProperty><gml:Point srsName="urn:ogc:def:crs:EPSG::4326"><gml:pos>47.125 15.25 405.75</gml:pos></gml:Point></ogr:geometryProperty>
      <ogr:name>peak</ogr:name>
      <ogr:v>1</ogr:v>
    </ogr:things>
  </ogr:featureMember>
  <ogr:featureMember>
    <ogr:things gml:id="things.1">
      <gml:boundedBy><gml:Envelope srsDimension="3" srsName="urn:ogc:def:crs:EPSG::4326"><gml:lowerCorner>47 15 -11.75</gml:lowerCorner><gml:upperCorner>47.5 16.0 10.5</gml:upperCorner></gml:Envelope></gml:boundedBy>
      <ogr:geometryProperty><gml:LineString srsName="urn:ogc:def:crs:EPSG::4326"><gml:posList srsDimension="3">47 15 10.5 47.5 15.5 -11.75 47.25 16.0 0</gml:posList></gml:LineString></ogr:geometryProperty>
      <ogr:name>path</ogr:name>
      <ogr:v>2</ogr:v>
    </ogr:things>
  </ogr:featureMember>
  <ogr:featureMember>
    <ogr:things gml:id="things.2">
      <gml:boundedBy><gml:Envelope srsDimension="3" srsName="urn:ogc:def:crs:EPSG::4326"><gml:lowerCorner>0 0 1</gml:lowerCorner><gml:upperCorner>4 4 6.5</gml:upperCorner></gml:Envelope></gml:boundedBy>
      <ogr:geometryProperty><gml:Polygon srsName="urn:ogc:def:crs:EPSG::4326"><gml:exterior><gml:LinearRing><gml:posList srsDimension="3">0 0 1 0 4 2 4 4 3 4 0 4 0 0 1</gml:posList></gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing><gml:posList srsDimension="3">1 1 5 1 2 5 2 2 6.5 1 1 5</gml:posList></gml:LinearRing></gml:interior></gml:Polygon></ogr:geometryProperty>
      <ogr:name>field</ogr:name>
      <ogr:v>3</ogr:v>
    </ogr:things>
  </ogr:featureMember>
  <ogr:featureMember>
    <ogr:things gml:id="things.3">
      <gml:boundedBy><gml:Envelope srsDimension="3" srsName="urn:ogc:def:crs:EPSG::4326"><gml:lowerCorner>5 5 1</gml:lowerCorner><gml:upperCorner>6 6 2.5</gml:upperCorner></gml:Envelope></gml:boundedBy>
      <ogr:geometryProperty><gml:MultiPoint srsName="urn:ogc:def:crs:EPSG::4326"><gml:pointMember><gml:Point><gml:pos>5 5 1</gml:pos></gml:Point></gml:pointMember><gml:pointMember><gml:Point><gml:pos>6 6 2.5</gml:pos></gml:Point></gml:pointMember></gml:MultiPoint></ogr:geometryProperty>
      <ogr:name>posts</ogr:name>
      <ogr:v>4</ogr:v>
    </ogr:things>
  </ogr:featureMember>
</ogr:FeatureCollection>
