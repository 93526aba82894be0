<?xml version="1.0" encoding="utf-8" ?>
<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" xmlns:gml="http://www.opengis.net/gml">
<gml:featureMember><ogr:t fid="t.0"><ogr:geometryProperty><gml:LineString><gml:coordinates>1,2 3,4,5 6,7</gml:coordinates></gml:LineString></ogr:geometryProperty><ogr:name>mixed</ogr:name></ogr:t></gml:featureMember>
<gml:featureMember><ogr:t fid="t.1"><ogr:geometryProperty><gml:LineString srsDimension="3"><gml:posList>1 2 3 4 5 6</gml:posList></gml:LineString></ogr:geometryProperty><ogr:name>on the line</ogr:name></ogr:t></gml:featureMember>
<gml:featureMember><ogr:t fid="t.2"><ogr:geometryProperty><gml:Point><gml:pos>1 2 3</gml:pos></gml:Point></ogr:geometryProperty><ogr:name>three numbers</ogr:name></ogr:t></gml:featureMember>
<gml:featureMember><ogr:t fid="t.3"><ogr:geometryProperty><gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 0</gml:posList></gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing><gml:posList srsDimension="3">0.1 0.1 9 0.2 0.1 9 0.2 0.2 9.5 0.1 0.1 9</gml:posList></gml:LinearRing></gml:interior></gml:Polygon></ogr:geometryProperty><ogr:name>raised hole</ogr:name></ogr:t></gml:featureMember>
<gml:featureMember><ogr:t fid="t.4"><ogr:geometryProperty><gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point></ogr:geometryProperty><ogr:name>flat</ogr:name></ogr:t></gml:featureMember>
</ogr:FeatureCollection>
